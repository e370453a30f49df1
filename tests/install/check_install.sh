#!/usr/bin/env bash
# Usage: check_install.sh BUILD_DIR
# Installs BUILD_DIR into a temporary prefix, then, from an unrelated working
# folder, checks that the installed binaries load their libraries from the
# prefix, that the program finds every document under share/tarvolo, and that
# it starts and keeps running on the simulated bus.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'kill "${app:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
prefix="$work/prefix"
export XDG_CONFIG_HOME="$work/config"   # the real user's remembered inputs stay untouched
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/tarvolo bin/tarvolo-sim lib/libECanVci.so lib/libTarvoloSim.so \
         share/applications/tarvolo.desktop share/pixmaps/tarvolo.png \
         share/tarvolo/Document/Err.xml share/tarvolo/Document/tarvolo-sim.eds; do
  [ -e "$prefix/$f" ] || fail "$f was not installed"
done

# Run paths: relative to the binary, never into the build tree.
for f in bin/tarvolo bin/tarvolo-sim lib/libECanVci.so; do
  runpath="$(readelf -d "$prefix/$f" | grep -E 'RUNPATH|RPATH' || true)"
  case "$runpath" in *"$build"*) fail "$f keeps the build path: $runpath" ;; esac
done
loaded="$(ldd "$prefix/bin/tarvolo" | awk '/libECanVci.so =>/ {print $3}')"
[ -n "$loaded" ] && [ "$(readlink -f "$loaded")" = "$(readlink -f "$prefix/lib/libECanVci.so")" ] ||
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

# The installed program starts on the simulated bus (given with --bus) and
# runs its event loop: after two seconds it is still there.
env -u TARVOLO_BUS "$prefix/bin/tarvolo" --bus sim >"$work/out.txt" 2>&1 &
app=$!
sleep 2
kill -0 "$app" 2>/dev/null || fail "installed tarvolo ended early: $(cat "$work/out.txt")"
grep -q "cannot open the CAN adapter" "$work/out.txt" && fail "adapter did not open"
echo "installed program runs from $PWD"
