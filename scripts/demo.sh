#!/usr/bin/env bash
# Builds MOSSGATE, makes a demo BBS in demo/, runs `mossgate TOP10` on it and
# shows the two bulletins.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh

demo=demo
rm -rf "$demo"
mkdir -p "$demo"
build/make_demo_bbs "$demo"

# The demo directory is drive C: of the emulated PC (C:\BBS\USERS.DAT, C:\PCE).
(
  cd "$demo"
  MOSSGATE_DRIVE_C="$PWD" PCEXPRESS='C:\PCE' MOSSGATE_SCREEN=plain ../build/mossgate TOP10
)

echo
echo "---- demo/TOP10.ASC ----"
iconv -f CP437 -t UTF-8 "$demo/TOP10.ASC" | tr -d '\r\f'
if [ -t 1 ] && [ -x build/mossgate-view ]; then
  echo
  read -r -p "Press Enter to see demo/TOP10.ANS in colour (any key leaves the viewer)... " _
  build/mossgate-view "$demo/TOP10.ANS"
fi
