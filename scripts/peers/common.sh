# Shared helpers of the test peer scripts. Each peer runs on loopback, on
# free ports picked at start, out of a state folder of its own, and writes
# what tests need to know into <peer dir>/<peer>.env.

set -euo pipefail

# The sound servers' clients (pactl) keep a cookie under HOME: theirs is a
# home of the peer's own ($1), never that of whoever runs the tests.
use_client_home() {
  mkdir -p "$1"
  export HOME=$1 XDG_CONFIG_HOME=$1/.config
}

# A TCP port nobody listens on right now.
free_port() {
  perl -MIO::Socket::INET -e \
    'my $s = IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1", LocalPort => 0, ReuseAddr => 1) or die "no port: $!"; print $s->sockport'
}

# Whether something listens on $1:$2.
port_open() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

# All the waits of one action share one time limit, well inside the minute
# CTest gives a peer's start: a start that gives up can still say what did
# not come up, and stop what it had started, before CTest ends it.
wait_limit=${ONDALINE_PEER_WAIT_LIMIT:-30}
wait_deadline=$((SECONDS + wait_limit))

# Waits until the command after $1 and $2 succeeds; each try must end by
# itself (a client that could hang runs under `timeout`). When the time is
# up, says that $1 did not come up, shows the end of the log $2, and fails.
wait_for() {
  local what=$1 log=$2
  shift 2
  until "$@"; do
    if ((SECONDS >= wait_deadline)); then
      echo "${0##*/} peer: $what did not come up within ${wait_limit}s" >&2
      if [[ -n $log ]]; then
        echo "the end of $log:" >&2
        tail -n 20 "$log" >&2 || true
      fi
      return 1
    fi
    sleep 0.1
  done
}

# Runs the command that follows with its output dropped.
quietly() { "$@" >/dev/null 2>&1; }

# Runs the peer's start (`start` of the script that sources this). One that
# fails, or is ended (TERM, INT, HUP), first stops what it had started with
# the peer's `stop`. One killed outright leaves that to the stop step of its
# CTest fixture, which finds it by the pid files.
start_or_undo() {
  trap undo_start EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  trap 'exit 129' HUP
  start "$@"
  trap - EXIT TERM INT HUP
}
undo_start() {
  local status=$? work=
  [[ ! -f $state/work ]] || work=" in $(<"$state/work")"
  echo "${0##*/} peer: the start did not finish; stopping what it had started$work" >&2
  stop >/dev/null 2>&1 || true
  exit "$status"
}

# When process $1 started, in clock ticks since boot: with its pid, what
# tells it from a later process that was given the same pid.
start_time() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  set -- $stat
  echo "${20}"
}

# Starts a command in its own session, detached from our output so CTest
# does not wait for it, and records its pid and start time in $1.
start_detached() {
  local pidfile=$1 log=$2 pid
  shift 2
  setsid "$@" </dev/null >>"$log" 2>&1 &
  pid=$!
  echo "$pid $(start_time "$pid")" >"$pidfile"
}

# The pid recorded in $1, while that very process runs: a pid file left by
# a run that ended without its stop step names a process that is gone, or
# by now another's, which is not ours to signal.
running_pid() {
  local pid started stat
  [[ -f $1 ]] || return 1
  read -r pid started <"$1" || [[ -n ${pid:-} ]] || return 1
  [[ $pid =~ ^[0-9]+$ && $(start_time "$pid") == "${started:-}" ]] || return 1
  # An ended one whose parent has not reaped it yet (a detached peer's
  # parent is init, which can take seconds) has ended.
  stat=$(ps -o stat= -p "$pid" 2>/dev/null) || return 1
  [[ $stat != Z* ]] || return 1
  echo "$pid"
}

# Stops the processes recorded in the pid files given, together: TERM, then
# KILL to those still running after 10 s.
stop_pidfile() {
  local pidfile pid running i
  for pidfile in "$@"; do
    if pid=$(running_pid "$pidfile"); then kill -TERM "$pid" 2>/dev/null || true; fi
  done
  for ((i = 0; i < 100; i++)); do
    running=0
    for pidfile in "$@"; do
      if running_pid "$pidfile" >/dev/null; then running=1; fi
    done
    ((running)) || break
    sleep 0.1
  done
  for pidfile in "$@"; do
    if pid=$(running_pid "$pidfile"); then kill -KILL "$pid" 2>/dev/null || true; fi
    rm -f "$pidfile"
  done
}

# Ends the process recorded in $1 at once, as a crash would: KILL.
kill_pidfile() {
  local pid
  if pid=$(running_pid "$1"); then kill -KILL "$pid" 2>/dev/null || true; fi
  stop_pidfile "$1"
}

# Holds (STOP) or lets go on (CONT, as $1) the processes recorded in the
# pid files that follow, as a server that hangs and recovers.
signal_pidfiles() {
  local signal=$1 pidfile pid
  for pidfile in "${@:2}"; do
    if pid=$(running_pid "$pidfile"); then kill "-$signal" "$pid" 2>/dev/null || true; fi
  done
  return 0
}

# Whether others may pass through every folder from / down to $1.
others_can_enter() {
  local dir=$1
  while :; do
    [[ -n $(find "$dir" -maxdepth 0 -perm -o+x) ]] || return 1
    [[ $dir == / ]] && return 0
    dir=$(dirname "$dir")
  done
}

# A folder that unprivileged workers (nginx's, icecast's, when root starts
# them) can enter: the peer dir itself may sit under a 0700 home. In the
# temporary folder when others may pass through to it, else in /tmp.
make_world_folder() {
  local dir
  dir=$(mktemp -d -t ondaline-peer.XXXXXX)
  others_can_enter "$(dirname "$(realpath "$dir")")" || { rmdir "$dir" && dir=$(mktemp -d /tmp/ondaline-peer.XXXXXX); }
  chmod 755 "$dir"
  echo "$dir"
}

usage() {
  echo "usage: $0 start|stop PEER_DIR" >&2
  exit 2
}
