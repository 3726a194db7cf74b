#!/usr/bin/env bash
# Wine for the Windows programs of a build: headless (no display), as root,
# without standard input, one prefix per build directory.
#
# Run it:
#   wine-env.sh PREFIX setup      create the prefix (once; later calls return)
#   wine-env.sh PREFIX start      setup, then keep one wineserver alive
#   wine-env.sh PREFIX stop       stop that wineserver
#   wine-env.sh PREFIX run PROGRAM [ARGS...]
#                                 setup, then run one Windows program under
#                                 timeout (QL_WINE_TIMEOUT seconds, default
#                                 300); the build's CMAKE_CROSSCOMPILING_EMULATOR
# or source it for the same steps as functions: ql_wine_env PREFIX, then
# ql_wine_setup, ql_wine_start, ql_wine_stop, ql_wine_run SECONDS PROGRAM ...
#
# The prefix is made once, before any program runs: `wineboot --init`, then
# `wineserver -w` until it has settled, then the crash dialog is switched
# off so that a crashing program ends instead of waiting for a click. Every
# call is under timeout, and no wine process keeps a caller's pipe open. A
# stamp file marks a finished prefix; a lock beside it lets parallel tests
# share the one set-up.

# ql_wine_env PREFIX: the environment of every wine call below.
ql_wine_env() {
  WINEPREFIX=$(realpath -m -- "$1")
  export WINEPREFIX
  export WINEARCH=win64
  export WINEDEBUG=-all
  # No menu entries or file associations written into $HOME, no prompts to
  # install .NET or HTML support: these programs use neither.
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
  # Headless, whatever the caller's session has: the desktop is then the
  # same 1024 by 768 everywhere.
  unset DISPLAY WAYLAND_DISPLAY
  QL_WINE_STAMP=$WINEPREFIX/.quorline-prefix-ready
}

ql_wine_log() { echo "wine: $*" >&2; }

# ql_wine_setup: creates the prefix unless it is ready.
ql_wine_setup() {
  [ -f "$QL_WINE_STAMP" ] && return 0
  mkdir -p -- "$(dirname -- "$WINEPREFIX")" || return 1
  (
    flock 9 || exit 1
    [ -f "$QL_WINE_STAMP" ] && exit 0
    started=$(date +%s.%N)
    ql_wine_log "creating the prefix $WINEPREFIX"
    timeout --kill-after=10 600 wineboot --init </dev/null >/dev/null 2>&1 ||
      { ql_wine_log "wineboot --init failed ($?)"; exit 1; }
    timeout --kill-after=10 300 wineserver -w ||
      { ql_wine_log "wineserver -w did not return ($?)"; exit 1; }
    booted=$(date +%s.%N)
    # The first program after wineboot now and then fails at once with
    # status 1, as the services' start does (below): tried a few times.
    ql_wine_retried "switching off the crash dialog" reg add \
      'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f ||
      exit 1
    setting=$(timeout --kill-after=10 120 wine reg query \
      'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog </dev/null 2>/dev/null)
    if ! grep -Eq 'ShowCrashDialog[[:space:]]+REG_DWORD[[:space:]]+0x0' <<<"$setting"; then
      ql_wine_log "the crash dialog is still on: ${setting:-no value}"
      exit 1
    fi
    timeout --kill-after=10 300 wineserver -w ||
      { ql_wine_log "wineserver -w did not return ($?)"; exit 1; }
    touch -- "$QL_WINE_STAMP"
    ql_wine_log "prefix ready: wineboot $(ql_wine_seconds "$started" "$booted") s," \
      "in all $(ql_wine_seconds "$started" "$(date +%s.%N)") s"
  ) 9>"$WINEPREFIX.lock"
}

ql_wine_seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# ql_wine_services: makes sure the wineserver and wine's own services
# (services.exe, winedevice.exe, ...) run, started with no terminal or pipe
# of ours. The first Windows program would otherwise start them, and they
# would keep its output pipe open (so ctest would wait on it) for as long as
# the wineserver lives.
#
# Now and then, with several programs starting at once, this first call
# fails at once (status 1, about one in a few hundred): it is tried again a
# few times before the run counts as failed, and what wine said is shown.
ql_wine_services() {
  ql_wine_retried "starting wine's services" cmd.exe /c exit
}

# ql_wine_retried WHAT ARGS...: `wine ARGS...` under timeout (120 s), tried
# up to four times while it fails at once; each failure is logged as WHAT
# failed, with what wine said. The last status.
ql_wine_retried() {
  local what=$1 attempt status err
  shift
  err=$(mktemp "${TMPDIR:-/tmp}/ql-wine-retried.XXXXXX") || return 1
  for attempt in 1 2 3 4; do
    status=0
    timeout --kill-after=10 120 wine "$@" </dev/null >/dev/null 2>"$err" ||
      status=$?
    [ $status -eq 0 ] && break
    ql_wine_log "$what failed ($status), attempt $attempt of 4"
    sed 's/^/wine:   /' -- "$err" >&2
    [ $status -eq 124 ] || [ $status -eq 137 ] && break
    sleep "$attempt"
  done
  rm -f -- "$err"
  return $status
}

# ql_wine_start: one wineserver for the whole run, so that each program does
# not start and stop its own. Its messages go to PREFIX.wineserver.log.
# The server of an earlier program (the build runs the test programs to
# list their tests) ends a moment after it, and -p is refused while it runs:
# it is waited for first. One that outlives the wait is a persistent one
# already, and is kept.
ql_wine_start() {
  local waited=0
  ql_wine_setup || return 1
  timeout --kill-after=10 30 wineserver -w || waited=$?
  if [ $waited -eq 124 ]; then
    ql_wine_log "a wineserver stays up for $WINEPREFIX already; keeping it"
  else
    timeout --kill-after=10 60 wineserver -p \
      </dev/null >>"$WINEPREFIX.wineserver.log" 2>&1 ||
      { ql_wine_log "wineserver -p failed ($?)"; return 1; }
  fi
  ql_wine_services
}

# ql_wine_stop: ends the prefix's wineserver and whatever still runs in it.
ql_wine_stop() {
  timeout --kill-after=10 60 wineserver -k 2>/dev/null
  return 0
}

# ql_wine_did_not_start STATUS OUT ERR: true when a run ended in wine's own
# start-up failure: status 1, no output, and on standard error a line of
# wine's loader or client (not one of a crash) or nothing at all. Under
# load wine now and then ends a program that never ran with status 1 and
# not a word (seen twice in full runs, never alone); none of the programs
# run here ends with status 1 without saying why.
ql_wine_did_not_start() {
  [ "$1" -eq 1 ] && [ ! -s "$2" ] || return 1
  [ ! -s "$3" ] && return 0
  grep -Eq '^wine(server| client error)?:' -- "$3" &&
    ! grep -q 'Unhandled' -- "$3"
}

# ql_wine_run SECONDS PROGRAM [ARGS...]: the program's exit status; 124 when
# it ran out of time.
#
# wine's desktop process (explorer.exe) starts with the first program that
# needs the desktop and inherits that program's output, and it lives on for
# as long as other programs use the desktop and a few seconds more. So the
# program writes to files, handed on once it has ended: a caller reading a
# pipe (ctest) is not kept waiting for the desktop to go.
#
# Now and then wine itself fails to start a program (status 1, nothing on
# standard output, a message of wine's own on standard error): the program
# never ran, and it is started again, a few times at most. A program that
# ran and failed, or crashed, is never started again.
ql_wine_run() {
  local seconds=$1 status=0 out err attempt
  shift
  ql_wine_services || return 1
  out=$(mktemp "${TMPDIR:-/tmp}/ql-wine-out.XXXXXX") || return 1
  err=$(mktemp "${TMPDIR:-/tmp}/ql-wine-err.XXXXXX") || { rm -f -- "$out"; return 1; }
  for attempt in 1 2 3; do
    status=0
    if { true <&0; } 2>/dev/null; then
      timeout --kill-after=10 "$seconds" wine "$@" >"$out" 2>"$err" || status=$?
    else
      timeout --kill-after=10 "$seconds" wine "$@" </dev/null >"$out" 2>"$err" ||
        status=$?
    fi
    ql_wine_did_not_start "$status" "$out" "$err" || break
    if [ -s "$err" ]; then
      ql_wine_log "wine did not start $1, attempt $attempt of 3; it said:"
      sed 's/^/wine:   /' -- "$err" >&2
    else
      ql_wine_log "wine ended $1 with status 1 and no output, attempt $attempt of 3"
    fi
    [ $attempt -lt 3 ] || break
    sleep "$attempt"
    ql_wine_services || break
  done
  cat -- "$out"
  cat -- "$err" >&2
  rm -f -- "$out" "$err"
  if [ $status -eq 124 ] || [ $status -eq 137 ]; then
    ql_wine_log "$1 did not finish within $seconds s"
  fi
  return $status
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -uo pipefail
  if [ $# -lt 2 ]; then
    echo "usage: wine-env.sh PREFIX setup|start|stop|run PROGRAM [ARGS...]" >&2
    exit 2
  fi
  ql_wine_env "$1"
  action=$2
  shift 2
  case "$action" in
    setup) ql_wine_setup ;;
    start) ql_wine_start ;;
    stop) ql_wine_stop ;;
    run)
      [ $# -ge 1 ] || { echo "wine-env.sh: run needs a program" >&2; exit 2; }
      ql_wine_setup || exit 1
      ql_wine_run "${QL_WINE_TIMEOUT:-300}" "$@"
      ;;
    *) echo "wine-env.sh: unknown action $action" >&2; exit 2 ;;
  esac
fi
