#!/usr/bin/env bash
# The bundle through the LV2 ecosystem's own command-line tools:
#   validate  lv2_validate on every file of the bundle: no error, no warning
#   info      lv2info lists the ports, units and presets as the plug-in means them
#   install   the installed bundle is complete where hosts look for it
#   apply     lv2apply renders a file with control values from the command line,
#             sample for sample as kelvane-render does at lv2apply's block size
#   ecasound  README's offline freeze with ecasound, as written: silent before
#             the press, the held loop, then its release
# Environment: BUNDLE (the built kelvane.lv2), RENDER (kelvane-render),
# BUILD (the build tree), WORK.
set -euo pipefail
export LC_ALL=C
case_name=$1
uri=urn:quorvex:kelvane
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$WORK/$case_name" && mkdir -p "$WORK/$case_name"
cd "$WORK/$case_name"
export LV2_PATH
LV2_PATH=$(dirname "$BUNDLE")

case "$case_name" in
validate)
  set +e
  lv2_validate "$BUNDLE"/*.ttl >report.txt 2>&1
  status=$?
  set -e
  cat report.txt
  [ "$status" -eq 0 ] || fail "lv2_validate exited with $status"
  grep -q '^Found 0 errors' report.txt || fail "lv2_validate reports errors"
  if grep -Eiq '^(error|warning)' report.txt; then fail "lv2_validate reports problems"; fi
  ;;

info)
  lv2info "$uri" >info.txt
  lv2info -p described.ttl "$uri" >/dev/null
  # One line per port: index, symbol, name, range, properties (the last part
  # of each URI, sorted) and unit, as lv2info prints them.
  awk '
    function flush() { if (port != "") print port "|" symbol "|" name "|" range "|" props "|" unit; port = "" }
    /^\tPort [0-9]+:/ { flush(); port = $2; sub(":", "", port); symbol = name = props = ""; range = "-"; unit = "-"; inprops = 0; next }
    /^\t\tSymbol:/ { symbol = $2; inprops = 0; next }
    /^\t\tName:/ { sub(/^\t\tName: +/, ""); name = $0; inprops = 0; next }
    /^\t\tMinimum:/ { min = $2; next }
    /^\t\tMaximum:/ { max = $2; next }
    /^\t\tDefault:/ { range = min ".." max " (" $2 ")"; next }
    /^\t\tProperties:/ { inprops = 1; props = props " " $2; next }
    /^\t\t +[a-z]+:/ && inprops { props = props " " $1; next }
    /^\t\t[A-Z]/ { inprops = 0 }
    END { flush() }
  ' info.txt | while IFS='|' read -r port symbol name range props unit; do
    short=$(for p in $props; do echo "${p##*#}"; done | sort | tr '\n' ' ' | sed 's/ $//')
    echo "$port|$symbol|$name|$range|${short:--}"
  done >ports.txt
  # Units from the plug-in's Turtle description as lv2info writes it.
  awk '
    /units#unit>/ { u = $2; sub(/.*#/, "", u); sub(/>.*/, "", u) }
    /lv2:symbol/ { s = $2; gsub(/"/, "", s) }
    /^\t\]/ { if (s != "") print s "|" (u == "" ? "-" : u); s = u = "" }
  ' described.ttl | sort >units.txt
  cat >expected-ports.txt <<'EOF'
0|in_1|Left In|-|-
1|in_2|Right In|-|-
2|out_1|Left Out|-|-
3|out_2|Right Out|-|-
4|mode|Mode|0.000000..1.000000 (0.000000)|enumeration integer
5|freeze|Freeze|0.000000..1.000000 (0.000000)|toggled
6|level|Level|0.000000..100.000000 (85.000000)|-
7|dry|Dry|0.000000..100.000000 (100.000000)|-
8|fadein|Fade In|5.000000..3000.000000 (20.000000)|logarithmic
9|release|Release|50.000000..6000.000000 (700.000000)|logarithmic
10|filter|Filter|150.000000..12000.000000 (12000.000000)|logarithmic
11|shimmer|Shimmer|0.000000..100.000000 (0.000000)|-
12|sub|Sub|0.000000..100.000000 (0.000000)|-
13|width|Width|0.000000..100.000000 (60.000000)|-
14|duck|Dry Duck|0.000000..100.000000 (0.000000)|-
15|out|Output|-24.000000..12.000000 (0.000000)|-
EOF
  sort >expected-units.txt <<'EOF'
dry|pc
duck|pc
fadein|ms
filter|hz
freeze|-
in_1|-
in_2|-
level|pc
mode|-
out|db
out_1|-
out_2|-
release|ms
shimmer|pc
sub|pc
width|pc
EOF
  diff -u expected-ports.txt ports.txt || fail "lv2info lists other ports"
  diff -u expected-units.txt units.txt || fail "lv2info describes other units"
  grep -q $'^\tName: *Kelvane$' info.txt || fail "name"
  # The stereo pairs as hosts pair them: each audio port in its group, with
  # its channel.
  awk '/^\tPort [0-3]:/ { p = $2 } /^\t\tGroup:/ && p != "" { g = $2 } /^\t\tDesignation:/ && p != "" {
         d = $2; sub(/.*#/, "", d); print p g "|" d; p = "" }' info.txt >groups.txt
  printf '%s\n' "0:urn:quorvex:kelvane#input|left" "1:urn:quorvex:kelvane#input|right" \
    "2:urn:quorvex:kelvane#output|left" "3:urn:quorvex:kelvane#output|right" >expected-groups.txt
  diff -u expected-groups.txt groups.txt || fail "lv2info groups the audio ports otherwise"
  # A desktop has the format's schema bundles on the LV2 path, and lilv then
  # takes the first class it knows the label of; hosts sort plug-ins by it.
  # Every installed bundle but an installed copy of this one.
  mkdir schemas
  for b in /usr/lib/lv2/*.lv2; do [ "$(basename "$b")" = kelvane.lv2 ] || ln -s "$b" schemas/; done
  LV2_PATH=$LV2_PATH:$PWD/schemas lv2info "$uri" >info-schemas.txt
  grep -q $'^\tClass: *Delay Plugin$' info-schemas.txt || fail "class with the schemas: $(grep Class: info-schemas.txt)"
  grep -q $'^\tAuthor: *QUORVEX$' info.txt || fail "author"
  grep -q $'^\t\t\t0.0 = "Latch"$' info.txt || fail "scale point Latch"
  grep -q $'^\t\t\t1.0 = "Momentary"$' info.txt || fail "scale point Momentary"
  sed -n '/^\tPresets:/,/^$/p' info.txt | sed -n 's/^\t  *//p' | sort >presets.txt
  printf '%s\n' "Bright Wash" "Dark Drone" "Deep Sub Hold" "Endless Pad" "Freeze Pedal" "Octave Choir" \
    "Play Over It" "Replace Dry" "Shimmer Cloud" "Stutter Hold" >expected-presets.txt
  diff -u expected-presets.txt presets.txt || fail "lv2info lists other presets"
  ;;

install)
  cmake --install "$BUILD" --prefix "$PWD/prefix" >/dev/null
  installed=prefix/lib/lv2/kelvane.lv2
  (cd "$BUNDLE" && ls) >built.txt
  (cd "$installed" && ls) >installed.txt
  diff -u built.txt installed.txt || fail "the installed bundle differs from the built one"
  for f in "$BUNDLE"/*; do cmp "$f" "$installed/$(basename "$f")" || fail "$(basename "$f") differs"; done
  LV2_PATH=$PWD/prefix/lib/lv2 lv2info "$uri" >info.txt
  grep -q "Binary: *file://$PWD/$installed/kelvane.so" info.txt || fail "lv2info does not find the installed binary"
  ;;

apply)
  # lv2apply runs one frame per block; kelvane-render does the same with
  # --block 1, and --tail 0 keeps the input's length as lv2apply does.
  sox -n -r 44100 -c 2 -b 32 -e floating-point input.wav synth 2.5 pluck 110 pluck 165 fade 0 2.5 1.0 remix 1 2 gain -6
  settings=(release 900 shimmer 55 sub 40 dry 80 duck 30 width 90 filter 4000 out -3 freeze 1)
  controls=()
  sets=()
  for ((k = 0; k < ${#settings[@]}; k += 2)); do
    controls+=(-c "${settings[k]}" "${settings[k + 1]}")
    sets+=(--set "${settings[k]}=${settings[k + 1]}")
  done
  lv2apply -i input.wav -o lv2.wav "${controls[@]}" "$uri"
  "$RENDER" input.wav vst.wav --block 1 --tail 0 --quiet --format wav:float "${sets[@]}"
  sox lv2.wav -t f32 lv2.raw
  sox vst.wav -t f32 vst.raw
  [ -s lv2.raw ] || fail "lv2apply wrote nothing"
  [ "$(stat -c %s lv2.raw)" = "$(stat -c %s vst.raw)" ] || fail "lengths differ: $(stat -c %s lv2.raw) vs $(stat -c %s vst.raw) bytes"
  cmp lv2.raw vst.raw || fail "lv2apply and kelvane-render differ"
  peak=$(sox lv2.wav -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')
  awk -v p="$peak" 'BEGIN { exit !(p > 0.05) }' || fail "the rendering is nearly silent (peak $peak)"
  echo "identical, peak $peak"
  ;;

ecasound)
  sox -n -r 44100 -b 16 -c 2 guitar.wav synth 1 pluck C3 pluck G3 repeat 7
  mkdir -p out
  awk '/^### Host notes/ { s = 1 } s && /^ *```sh$/ { c = 1; next } c && /^ *```$/ { exit } c { print }' \
    "$SOURCE_DIR/README.md" | sed 's/^  //' >example.sh
  grep -q '^ecasound ' example.sh || fail "no ecasound example in README.md's host notes"
  bash -e example.sh >ecasound.txt 2>&1 || fail "the example failed: $(tail -5 ecasound.txt)"
  level() { sox out/eca.wav -n trim "$1" "$2" stat 2>&1 | awk '/RMS +amplitude/ {print $3}'; }
  before=$(level 0.2 0.9); held=$(level 2 2); after=$(level 7.5 0.5)
  awk -v b="$before" -v h="$held" -v a="$after" 'BEGIN { exit !(b == 0 && h > 0.05 && a < h / 20) }' ||
    fail "levels before, while held and after the release: $before $held $after"
  echo "before $before, held $held, after $after"
  ;;

*)
  fail "unknown case $case_name"
  ;;
esac
echo "ok: $case_name"
