#!/usr/bin/env bash
# A Qt Test program run on the rest of its functions leaves none of its
# folders in the temporary folder, the listing of its functions included.
#
#   qt_test_rest_test.sh PROGRAM -- FUNCTION...
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
TMPDIR=$tmp "$(dirname "$0")/qt_test_rest.sh" "$@" >/dev/null
left=$(find "$tmp" -mindepth 1 -maxdepth 1 -name "${1##*/}-*")
[[ -z $left ]] || { echo "left in the temporary folder: $left" >&2; exit 1; }
