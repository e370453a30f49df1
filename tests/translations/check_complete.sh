#!/usr/bin/env bash
# Usage: check_complete.sh LUPDATE LRELEASE SOURCE_DIR
# Runs lupdate over the program's sources and forms into a copy of the
# English .ts and fails if it found a text the .ts does not translate.
set -euo pipefail
lupdate="$1" lrelease="$2" src="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$src/translations/tarvolo_en.ts" "$work/en.ts"
cd "$src"
dirs=()
for d in app node custom canopen monitor console shell forms trace cli od scope; do
  [ -d "$d" ] && dirs+=("$d")
done
"$lupdate" -no-obsolete -locations none "${dirs[@]}" -ts "$work/en.ts" >"$work/lupdate.txt" 2>&1
out="$("$lrelease" "$work/en.ts" -qm "$work/en.qm" 2>&1)"
echo "$out"
if ! echo "$out" | grep -q "(\([0-9]*\) finished and 0 unfinished)"; then
  echo "FAIL: texts without an English translation:" >&2
  /usr/bin/python3 - "$work/en.ts" <<'PY' >&2
import sys, xml.etree.ElementTree as ET
for c in ET.parse(sys.argv[1]).getroot().iter('context'):
    for m in c.iter('message'):
        if m.find('translation').get('type') == 'unfinished':
            print(' ', c.find('name').text, repr(m.find('source').text))
PY
  exit 1
fi
