#!/usr/bin/env bash
# Usage: check_install.sh BUILD_DIR
# Installs BUILD_DIR into a temporary prefix, then, from an unrelated working
# folder, checks that the installed binaries load their private libraries from
# the prefix, that the program finds every document under share/tarvolo, that
# the three programs answer their command line without a display, and that
# the program starts and keeps running on the simulated bus.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'kill "${app:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
prefix="$work/prefix"
export XDG_CONFIG_HOME="$work/config"   # the real user's remembered inputs stay untouched
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/tarvolo bin/tarvolo-sim bin/tarvolo-cli lib/tarvolo/libECanVci.so \
         lib/tarvolo/libTarvoloSim.so lib/tarvolo/libTarvoloVciSim.so lib/tarvolo/libTarvoloVciQt.so \
         share/applications/tarvolo.desktop \
         share/icons/hicolor/72x72/apps/tarvolo.png share/man/man1/tarvolo.1.gz \
         share/man/man1/tarvolo-cli.1.gz share/man/man1/tarvolo-sim.1.gz \
         share/doc/tarvolo/copyright share/doc/tarvolo/changelog.gz \
         share/tarvolo/Document/Err.xml share/tarvolo/Document/tarvolo-sim.eds; do
  [ -e "$prefix/$f" ] || fail "$f was not installed"
done

# Run paths: relative to the binary, never into the build tree.
for f in bin/tarvolo bin/tarvolo-sim lib/tarvolo/libECanVci.so; do
  runpath="$(readelf -d "$prefix/$f" | grep -E 'RUNPATH|RPATH' || true)"
  case "$runpath" in *"$build"*) fail "$f keeps the build path: $runpath" ;; esac
done
loaded="$(ldd "$prefix/bin/tarvolo" | awk '/libECanVci.so =>/ {print $3}')"
[ -n "$loaded" ] && [ "$(readlink -f "$loaded")" = "$(readlink -f "$prefix/lib/tarvolo/libECanVci.so")" ] ||
  fail "tarvolo does not load the installed adapter library (it loads '$loaded')"

# From an empty folder: no ./Document here, so everything must come from the prefix.
mkdir "$work/elsewhere"
cd "$work/elsewhere"
report="$("$prefix/bin/tarvolo" --version)"
echo "$report"
for name in Err.xml CAN_information.xml CANopen_Error.xml CANopen_information.xml \
            SDO_Abort.xml tarvolo-sim.eds "Tarvolo用户手册_Ver1.1.pdf"; do
  echo "$report" | grep -qxF "$name: $prefix/share/tarvolo/Document/$name" ||
    fail "$name not found under the prefix"
done

# The command line is answered without a display: the version of the project
# from all three, help on standard output, a bad option or a missing display
# in one line on standard error.
version="$(sed -n 's/^project(Tarvolo VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")"
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
echo "$report" | head -n 1 | grep -qxF "Tarvolo $version" || fail "tarvolo --version: $(echo "$report" | head -n 1)"
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
for program in tarvolo-cli tarvolo-sim; do
  [ "$("${nodisplay[@]}" "$prefix/bin/$program" --version)" = "$program $version" ] ||
    fail "$program --version"
  "${nodisplay[@]}" "$prefix/bin/$program" --help 2>"$work/err.txt" | grep -q "^usage: $program" ||
    fail "$program --help does not print its usage on standard output"
  [ -s "$work/err.txt" ] && fail "$program --help wrote to standard error: $(cat "$work/err.txt")"
done
"${nodisplay[@]}" "$prefix/bin/tarvolo" --help | grep -q "^usage: tarvolo" || fail "tarvolo --help"
expect_one_line() {  # EXIT_CODE TEXT ARGUMENTS...: tarvolo without a display
  local code=0 expected="$1" text="$2"
  shift 2
  "${nodisplay[@]}" "$prefix/bin/tarvolo" "$@" >"$work/out.txt" 2>"$work/err.txt" || code=$?
  [ "$code" = "$expected" ] || fail "tarvolo $* without a display: exit $code, not $expected"
  grep -q "$text" "$work/err.txt" || fail "tarvolo $*: '$text' not said: $(cat "$work/err.txt")"
  grep -q "QXcbConnection\|qt.qpa" "$work/err.txt" && fail "tarvolo $*: Qt's abort: $(cat "$work/err.txt")"
  return 0
}
expect_one_line 2 "unknown argument '--bogus'" --bogus
expect_one_line 1 "no display" --bus sim
[ "$(wc -l <"$work/err.txt")" = 1 ] || fail "tarvolo without a display says more than one line"

# The installed program starts on the simulated bus (given with --bus) and
# runs its event loop: after two seconds it is still there.
env -u TARVOLO_BUS "$prefix/bin/tarvolo" --bus sim >"$work/out.txt" 2>&1 &
app=$!
sleep 2
kill -0 "$app" 2>/dev/null || fail "installed tarvolo ended early: $(cat "$work/out.txt")"
grep -q "cannot open the CAN adapter" "$work/out.txt" && fail "adapter did not open"
echo "installed program runs from $PWD"
