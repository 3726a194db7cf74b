#!/usr/bin/env bash
# The Windows leg: cross-builds Quorline.p, quorline-host.exe and the tests
# with mingw-w64 (preset `windows`, build/windows), checks the file, runs
# the tests under wine (headless, each program under timeout), then plays
# every scenario on the native and the Windows build and requires the same
# reports (tests/windows/compare_reports.py).
#
# The comparison needs a native quorline-host: QL_NATIVE_BUILD names its
# build directory (default build/default, which the README's test command
# builds first); it is configured there if it is not, and brought up to
# date.
#
# Without mingw-w64 or wine this is a failure when CI=true, and otherwise a
# plainly reported skip.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix \
            x86_64-w64-mingw32-windres x86_64-w64-mingw32-objdump \
            wine wineboot wineserver; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
# The `wine` script is installed without its 64-bit loader when the wine64
# package is missing.
if [ ${#missing[@]} -eq 0 ] && ! WINEDEBUG=-all wine --version >/dev/null 2>&1 </dev/null; then
  missing+=("wine64 loader")
fi
if [ ${#missing[@]} -ne 0 ]; then
  if [ "${CI:-}" = true ]; then
    echo "Windows leg: missing ${missing[*]}" >&2
    exit 1
  fi
  echo "Windows leg skipped: mingw-w64 or wine not installed"
  exit 0
fi

build=build/windows
module=$build/bin/Quorline.p
step_started=0
step() {
  step_started=$(date +%s)
  echo "== Windows: $*"
}
step_done() { echo "   ($(($(date +%s) - step_started)) s)"; }

step "configure and build (cmake --preset windows)"
cmake --preset windows
cmake --build --preset windows
step_done

step "file checks of $module"
bash tests/windows/check_pe.sh "$module"
step_done

# shellcheck source=../tests/windows/wine-env.sh
source tests/windows/wine-env.sh
ql_wine_env "$build/wineprefix"
trap ql_wine_stop EXIT

step "wine prefix $WINEPREFIX and one wineserver for the run"
ql_wine_start
step_done

step "tests, Windows programs under wine (ctest --preset windows)"
ctest --preset windows
step_done

# The tests above include check.validate (the hostile fixture too); this is
# the plain run a user makes, every case and 1,000 repetitions (a few tens
# of seconds under wine), with its lines kept beside the build.
step "validate the module under wine (quorline-host.exe validate)"
ql_wine_run 900 "$build/bin/quorline-host.exe" --module "$module" validate \
  --report "$build/validate.json" >"$build/validate.txt" ||
  { grep -v '^passed' "$build/validate.txt" >&2; exit 1; }
tail -n1 "$build/validate.txt"
step_done

native=${QL_NATIVE_BUILD:-build/default}
step "native quorline-host for the comparison ($native)"
if [ ! -f "$native/CMakeCache.txt" ]; then
  cmake --preset default -B "$native"
fi
cmake --build "$native" --target quorline-host -j "$(nproc)"
step_done

jobs=$(nproc)
if [ "$jobs" -gt 4 ]; then jobs=4; fi
step "every scenario on both builds, the same reports"
python3 tests/windows/compare_reports.py --source . \
  --native-host "$native/bin/quorline-host" \
  --native-module "$native/bin/Quorline.p" \
  --windows-host "$build/bin/quorline-host.exe" --windows-module "$module" \
  --wine-env tests/windows/wine-env.sh --prefix "$WINEPREFIX" \
  --out "$build/compare" --jobs "$jobs"
step_done

step "stopping the wineserver"
trap - EXIT
ql_wine_stop
step_done
echo "Windows leg passed: $module"
