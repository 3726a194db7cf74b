#!/usr/bin/env bash
# When tests/windows/wine-env.sh starts a program again: only when wine
# itself failed to start it (status 1 and no output: a line of wine's own
# on standard error, or nothing at all), never after the program ran,
# failed or crashed. A stand-in `wine` on the PATH plays each case; no
# wine is needed.
# Usage: wine_env.sh MODULE HOST SOURCE_DIR (the module and host unused)
set -uo pipefail
source=$3
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# The stand-in: `wine cmd.exe /c exit` (wine's services) succeeds; a
# program's run N (counted in $work/runs) does what $work/script line N
# says: silent (status 1, no output), wine (wine's own start-up message,
# status 1), ran (prints, status 1), crash (an unhandled exception,
# status 1), ok (prints, status 0).
mkdir -p -- "$work/bin"
cat >"$work/bin/wine" <<'EOF'
#!/usr/bin/env bash
[ "$1" = cmd.exe ] && exit 0
runs=$(( $(cat "$QL_FAKE/runs" 2>/dev/null || echo 0) + 1 ))
echo "$runs" >"$QL_FAKE/runs"
case "$(sed -n "${runs}p" "$QL_FAKE/script")" in
  silent) exit 1 ;;
  wine) echo "wine: could not load kernel32.dll, status c0000135" >&2; exit 1 ;;
  ran) echo "activation 1: edits discarded"; exit 1 ;;
  crash) echo "wine: Unhandled page fault on read access" >&2; exit 1 ;;
  ok) echo "done"; exit 0 ;;
esac
exit 9
EOF
chmod +x "$work/bin/wine"

# case NAME STEPS EXPECTED_STATUS EXPECTED_RUNS
case_() {
  local name=$1 steps=$2 want_status=$3 want_runs=$4 status=0
  rm -f -- "$work/runs"
  tr ' ' '\n' <<<"$steps" >"$work/script"
  (
    export PATH="$work/bin:$PATH" QL_FAKE=$work
    # shellcheck source=/dev/null
    source "$source/tests/windows/wine-env.sh"
    ql_wine_env "$work/prefix"
    ql_wine_run 30 program.exe
  ) >"$work/out" 2>"$work/err" </dev/null || status=$?
  local runs
  runs=$(cat "$work/runs" 2>/dev/null || echo 0)
  if [ "$status" -ne "$want_status" ] || [ "$runs" -ne "$want_runs" ]; then
    fail "$name: status $status after $runs runs, expected $want_status after $want_runs: $(cat "$work/err")"
  fi
}

case_ "silent, then ok" "silent ok" 0 2
case_ "wine's message, then ok" "wine ok" 0 2
case_ "silent three times" "silent silent silent ok" 1 3
case_ "ran and failed" "ran ok" 1 1
case_ "crashed" "crash ok" 1 1
case_ "ok at once" "ok" 0 1

if [ "$failed" -eq 0 ]; then
  echo "ok: wine starts a program again only when it never ran"
fi
exit "$failed"
