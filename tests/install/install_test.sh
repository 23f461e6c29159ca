#!/usr/bin/env bash
# cmake --install as users and packages run it:
#   layout    a staged install (DESTDIR, prefix /usr) puts every part where
#             hosts look, and the installed tool finds the installed plug-in
#             by itself and renders as the build tree does
#   manpage   the man page documents the options --help lists, no more, and
#             man formats it without a warning
#   unbuilt   an install from a tree where nothing is built fails and copies
#             nothing
# Environment: BUILD (the build tree), SOURCE_DIR, RENDER (kelvane-render),
# BUNDLE (the built kelvane.lv2), MAN_PAGE, RUN_TARGET (the emulator for target
# programs, empty natively), WORK.
set -euo pipefail
export LC_ALL=C
case_name=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$WORK/$case_name" && mkdir -p "$WORK/$case_name"
cd "$WORK/$case_name"

case "$case_name" in
layout)
  DESTDIR=$PWD/stage cmake --install "$BUILD" --prefix /usr >install.log
  {
    echo "usr/bin/kelvane-render 755"
    for f in $(cd "$BUNDLE" && ls); do echo "usr/lib/lv2/kelvane.lv2/$f"; done |
      sed 's/$/ 644/'
    echo "usr/lib/vst/kelvane.so 644"
    echo "usr/share/man/man1/kelvane-render.1 644"
  } | sort >expected.txt
  (cd stage && find . -type f -printf '%P %m\n' -o -type l -printf '%P link\n' | sort) >installed.txt
  diff -u expected.txt installed.txt || fail "the install puts other files, or other permissions"
  cmp "$MAN_PAGE" stage/usr/share/man/man1/kelvane-render.1 || fail "the installed man page differs"

  # No --plugin: the installed tool must find ../lib/vst/kelvane.so itself.
  $RUN_TARGET stage/usr/bin/kelvane-render --info >info.txt
  found=$(sed -n 's/^plug-in  *//p' info.txt)
  [ "$(realpath "$found")" = "$PWD/stage/usr/lib/vst/kelvane.so" ] || fail "the installed tool loads $found"
  # AU: unlike WAV's peak chunk, its header holds no time of writing.
  $RUN_TARGET stage/usr/bin/kelvane-render --demo installed.au --format au:float --quiet
  $RUN_TARGET "$RENDER" --demo built.au --format au:float --quiet
  cmp built.au installed.au || fail "the installed tool renders the demo differently"
  ;;

manpage)
  # --help does not list itself.
  { $RUN_TARGET "$RENDER" --help | grep -oE '^ +--[a-z-]+' | tr -d ' '; echo --help; } | sort -u >help-options.txt
  [ -s help-options.txt ] || fail "no options in --help"
  # Each option is the tag of a paragraph: the line after .TP, options joined by ", ".
  awk 'tp { print; tp = 0 } /^\.TP/ { tp = 1 }' "$MAN_PAGE" | sed 's/\\-/-/g' |
    grep -oE -- '(^|[ B])--[a-z-]+' | grep -oE -- '--[a-z-]+' | sort -u >page-options.txt
  diff -u help-options.txt page-options.txt || fail "the man page and --help list other options"
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
  grep -q "^\.TH KELVANE-RENDER 1 \"\" \"Kelvane $version\"" "$MAN_PAGE" || fail "the man page is not of version $version"
  man --warnings -E UTF-8 -l -Tutf8 -Z "$MAN_PAGE" >/dev/null 2>warnings.txt
  [ ! -s warnings.txt ] || fail "man warns: $(cat warnings.txt)"
  echo "$(wc -l <help-options.txt) options documented"
  ;;

unbuilt)
  cmake -S "$SOURCE_DIR" -B tree -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BENCH=OFF >configure.log
  if cmake --install tree --prefix "$PWD/prefix" >install.log 2>&1; then fail "an install of nothing built succeeded"; fi
  cat install.log
  grep -q 'nothing installed: these parts are not built' install.log || fail "the install does not say what is missing"
  grep -q 'kelvane-render$' install.log || fail "the install does not name the tool"
  [ ! -e prefix ] || fail "the failed install left $(cd prefix && find . | head -5)"
  ;;

*)
  fail "unknown case $case_name"
  ;;
esac
echo "ok: $case_name"
