#!/usr/bin/env bash
# Usage: check_package.sh BUILD_DIR
# Builds the Debian package of BUILD_DIR with CPack into a temporary folder,
# runs lintian on it (no error, no warning), and runs the packaged programs
# from the unpacked package: their private libraries come from
# usr/lib/tarvolo, their version is the project's.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.txt" 2>&1 ||
  fail "cpack: $(cat "$work/cpack.txt")"
deb="$(ls "$work"/tarvolo_*.deb)"
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"

command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup test installs it)"
# Informational tags and the overridable pedantic ones are left out; errors and warnings fail.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" | tee "$work/lintian.txt" ||
  fail "lintian: $(cat "$work/lintian.txt")"

dpkg-deb -x "$deb" "$work/root"
usr="$work/root/usr"
for f in lib/tarvolo/libECanVci.so lib/tarvolo/libTarvoloSim.so lib/tarvolo/libTarvoloVciSim.so \
         lib/tarvolo/libTarvoloVciQt.so share/doc/tarvolo/copyright \
         share/doc/tarvolo/changelog.gz share/man/man1/tarvolo.1.gz \
         share/icons/hicolor/72x72/apps/tarvolo.png; do
  [ -e "$usr/$f" ] || fail "the package lacks /usr/$f"
done
ls "$usr/lib"/*.so* >/dev/null 2>&1 && fail "a library in /usr/lib: $(ls "$usr/lib"/*.so*)"
version="$(dpkg-deb -f "$deb" Version)"
zcat "$usr/share/doc/tarvolo/changelog.gz" | head -n 1 | grep -qF "tarvolo ($version)" ||
  fail "the changelog's newest entry is not $version"
loaded="$(ldd "$usr/bin/tarvolo-cli" | awk '/libECanVci.so =>/ {print $3}')"
[ "$(readlink -f "$loaded")" = "$(readlink -f "$usr/lib/tarvolo/libECanVci.so")" ] ||
  fail "tarvolo-cli loads '$loaded', not the packaged adapter library"
[ "$("$usr/bin/tarvolo-cli" --version)" = "tarvolo-cli $version" ] || fail "tarvolo-cli --version"
# The adapter library finds its simulated-bus backend beside itself.
[ "$("$usr/bin/tarvolo-cli" --bus sim scan --json)" = "[1,3,17]" ] ||
  fail "the packaged tarvolo-cli does not scan the simulated drives"
echo "package checked"
