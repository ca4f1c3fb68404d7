#!/usr/bin/env bash
# Builds MOSSGATE, makes a demo BBS in demo/, runs `mossgate TOP10` on it and
# shows the two bulletins. Node 1 of the demo is ready for a caller on line
# (its drop record names COM1 through the FOSSIL driver): README.md's door
# lines run as written in demo/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh

demo=demo
rm -rf "$demo"
mkdir -p "$demo"
build/make_demo_bbs "$demo"

# The demo directory is drive C: of the emulated PC (C:\BBS\USERS.DAT, the
# BBS home C:\PCE with EXPRESS.CF0, EXPRESS.CF1 and PCEDOOR.DA1), holds
# MOSSGATE.CFG and receives the bulletins.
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
echo
echo "Node 1 is ready for a caller on line; to try it with a telnet client (README.md,"
echo "\"Running it as a door of a Linux BBS\", has the other door lines):"
echo "  cd demo"
echo "  MOSSGATE_COM1=listen:127.0.0.1:2323,telnet,utf8 MOSSGATE_FOSSIL=on MOSSGATE_DRIVE_C=\"\$PWD\" PCEXPRESS='C:\\PCE' ../build/mossgate TOP10 -N1"
echo "  telnet 127.0.0.1 2323        # in another terminal"
