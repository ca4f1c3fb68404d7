#!/usr/bin/env bash
# The install as a sysop does it: `cmake --install` into a prefix and into a
# DESTDIR, the programs found on PATH, the manual pages rendered; and the
# Debian package from CPack holding the same files, left in
# BUILD_DIR/package-check/ for tests/lintian_test.sh.
# Usage: tests/install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The files below the prefix; the manual pages and the changelog are
# compressed as a Debian package has them (man reads them so).
installed_files=(bin/mossgate bin/mossgate-view share/man/man1/mossgate.1.gz
  share/man/man1/mossgate-view.1.gz share/doc/mossgate/copyright share/doc/mossgate/changelog.gz)

check_tree() {  # ROOT: the installed files below it
  local root=$1
  for file in "${installed_files[@]}"; do
    [ -f "$root/$file" ] || fail "$root/$file missing"
  done
  for program in mossgate mossgate-view; do
    [ -x "$root/bin/$program" ] || fail "$root/bin/$program is not installed executable"
  done
  for file in "$root"/share/man/man1/*.gz "$root/share/doc/mossgate/changelog.gz"; do
    gzip -t "$file" || fail "$file is not gzip data"
  done
  grep -q "^License: Expat" "$root/share/doc/mossgate/copyright" ||
    fail "the copyright file names no licence"
}

# Into a prefix; the programs then run by name as the README's examples do.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
check_tree "$scratch/prefix"
mkdir "$scratch/work"
status=0
(cd "$scratch/work" && PATH="$scratch/prefix/bin:$PATH" MOSSGATE_SCREEN=plain mossgate) \
  >"$scratch/usage.txt" || status=$?
[ "$status" -eq 1 ] || fail "mossgate without a base name exited $status, not 1"
grep -q USAGE "$scratch/usage.txt" || fail "no usage text from the installed mossgate"
status=0
(cd "$scratch/work" && PATH="$scratch/prefix/bin:$PATH" MOSSGATE_SCREEN=plain mossgate-view) \
  >"$scratch/view.txt" || status=$?
[ "$status" -eq 1 ] || fail "mossgate-view without a file exited $status, not 1"

# Into a DESTDIR, as a package build stages it.
DESTDIR="$scratch/stage" cmake --install "$build" --prefix /usr >/dev/null
check_tree "$scratch/stage/usr"

# The manual pages parse without a warning, and render.
for page in mossgate mossgate-view; do
  file="$scratch/prefix/share/man/man1/$page.1.gz"
  if command -v groff >/dev/null; then
    warnings=$(zcat "$file" | groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || fail "groff warns on $page.1: $warnings"
  fi
  if command -v man >/dev/null; then
    MANWIDTH=80 man -l "$file" 2>/dev/null | grep -q "SYNOPSIS" || fail "man -l does not render $page.1"
  fi
done
man_text=$(MANWIDTH=200 man -l "$scratch/prefix/share/man/man1/mossgate.1.gz" 2>/dev/null || true)
if [ -n "$man_text" ]; then
  for setting in PCEXPRESS MOSSGATE_DRIVE_C MOSSGATE_COM1 MOSSGATE_UART MOSSGATE_FOSSIL \
      MOSSGATE_MACHINE MOSSGATE_CLOCK MOSSGATE_SCREEN MOSSGATE_SCREEN_DUMP ,telnet SIGTERM 78; do
    grep -q -- "$setting" <<<"$man_text" || fail "mossgate(1) does not mention $setting"
  done
fi

# The Debian package installs the same files under /usr.
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null; then
  rm -rf "$build/package-check"
  (cd "$build" && cpack -G DEB -B "$build/package-check" >/dev/null)
  deb=$(ls "$build"/package-check/*.deb)
  contents=$(dpkg-deb -c "$deb")
  for file in "${installed_files[@]}"; do
    grep -q " \./usr/$file\$" <<<"$contents" || fail "the package lacks /usr/$file"
  done
  dpkg-deb -f "$deb" Depends | grep -q libtinfo || fail "the package does not depend on libtinfo"
fi
echo "install test passed"
