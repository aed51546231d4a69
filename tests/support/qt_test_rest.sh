#!/usr/bin/env bash
# Runs a Qt Test program on its test functions but those named after "--":
# the ones that other parts of it, run beside, do not run.
#
#   qt_test_rest.sh PROGRAM [ARGUMENT...] -- FUNCTION...
set -euo pipefail
program=()
while [[ $# -gt 0 && $1 != -- ]]; do
  program+=("$1")
  shift
done
[[ $# -gt 0 ]] && shift
declare -A taken
for function in "$@"; do taken[$function]=1; done
# Qt Test's listing ends the program before its test object is taken down:
# what that made in the temporary folder (a QTemporaryDir's folder) goes in
# one of this script's own, removed after it.
listing=$(mktemp -d)
trap 'rm -rf "$listing"' EXIT
rest=()
while read -r line; do
  function=${line%"()"}
  [[ -n $function && -z ${taken[$function]:-} ]] && rest+=("$function")
done < <(TMPDIR=$listing "${program[@]}" -functions)
rm -rf "$listing"
if [[ ${#rest[@]} -eq 0 ]]; then
  echo "no test function of ${program[0]} is left to run here" >&2
  exit 1
fi
exec "${program[@]}" "${rest[@]}"
