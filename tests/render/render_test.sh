#!/usr/bin/env bash
# Command-line cases of kelvane-render, one CTest test each:
#   render_test.sh demo|freeze|settings|state|formats|errors
# From the environment: RENDER (the tool), PROBE (makes inputs, measures
# outputs), RUN_TARGET (the emulator for target programs, empty natively),
# STUB_NO_ENTRY and STUB_NULL_RECORD (unusable plug-in libraries), WORK (a
# scratch folder). The tool finds the plug-in beside itself, as installed in
# the build tree.
set -euo pipefail

rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK"

render() { $RUN_TARGET "$RENDER" "$@"; }
probe() { $RUN_TARGET "$PROBE" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# check WHAT VALUE OP LIMIT: a numeric comparison, logged.
check() {
  awk -v v="$2" -v l="$4" "BEGIN { exit !(v $3 l) }" || fail "$1: $2 is not $3 $4"
  echo "ok   $1: $2 $3 $4"
}
# near WHAT VALUE EXPECTED TOLERANCE
near() {
  awk -v v="$2" -v e="$3" -v t="$4" 'BEGIN { d = v - e; if (d < 0) d = -d; exit !(d <= t) }' ||
    fail "$1: $2 is not within $4 of $3"
  echo "ok   $1: $2 ~ $3"
}
same() {
  [ "$2" = "$3" ] || fail "$1: '$2' is not '$3'"
  echo "ok   $1: $2"
}
rms() { probe rms "$@"; }
frames() { probe info "$1" | cut -d' ' -f3; }
no_leftovers() {
  local hidden
  hidden=$(ls -A | grep '^\.' || true)
  [ -z "$hidden" ] || fail "temporary files left behind: $hidden"
}

# Dry path at the defaults: dry 100 % gives 1.5, the output trim 0.69984.
default_gain_db=0.4222
silent_db=-150

case_demo() {
  render --demo demo.wav >summary.txt
  grep -Eq '^demo\.wav: [0-9.]+ s, 44100 Hz, wav:float, peak -?[0-9.]+ dBFS, [0-9.]+x real time$' summary.txt ||
    fail "summary line: $(cat summary.txt)"
  same "demo format" "$(probe info demo.wav | cut -d' ' -f1,2,4)" "44100 2 wav:float"
  local seconds
  seconds=$(awk -v f="$(frames demo.wav)" 'BEGIN { print f / 44100 }')
  check "demo seconds" "$seconds" ">" 10
  check "demo sounds while frozen" "$(rms demo.wav 1.5 2.3)" ">" -40
  check "demo release rings on after the phrase" "$(rms demo.wav 5 7)" ">" -60
  check "demo ends in silence" "$(rms demo.wav "$(awk -v s="$seconds" 'BEGIN { print s - 1 }')" "$seconds")" "<" -90
  render --demo quiet.wav --quiet >quiet.txt 2>&1
  same "--quiet prints nothing" "$(cat quiet.txt)" ""
  same "same demo every time" "$(probe diff demo.wav quiet.wav 0 "$seconds")" "-200.000"
  no_leftovers
}

case_freeze() {
  # A tone for one second, then silence.
  probe gen in.wav 44100 2 3 1.0
  check "input silent after the tone" "$(rms in.wav 1.2 2.9)" "<" "$silent_db"

  render in.wav held.wav --freeze 0.5:2.0 --quiet
  render in.wav plain.wav --tail 0.5 --quiet
  local held
  held=$(rms held.wav 1.2 1.9)
  check "frozen part sounds on after the input" "$held" ">" -30
  check "without freeze that stretch is silent" "$(rms plain.wav 1.2 1.9)" "<" "$silent_db"
  check "fading after the release" "$(rms held.wav 2.6 2.8)" "<" "$(awk -v h="$held" 'BEGIN { print h - 5 }')"
  # Release 700 ms: -80 dB after 9.21 time constants, about 6.45 s.
  check "silent once the release has run out" "$(rms held.wav 8.6 9.5)" "<" -100
  check "default tail rings the release out" "$(frames held.wav)" ">" $(((3 * 44100) + (64 * 44100 / 10)))
  check "default tail stops soon after" "$(frames held.wav)" "<" $(((3 * 44100) + (7 * 44100)))
  same "--tail 0.5" "$(frames plain.wav)" $((35 * 4410))

  # Held without UNTIL: released where the input ends, then rings out.
  render in.wav open.wav --freeze 0.5 --tail 8 --quiet
  check "held to the end of the input" "$(rms open.wav 2.0 2.9)" ">" -30
  check "released at the end of the input" "$(rms open.wav 3.6 3.8)" "<" "$(rms open.wav 2.0 2.9)"
  check "silent once that release has run out" "$(rms open.wav 9.6 10.8)" "<" -100

  # Switch changes split blocks, so the block size cannot move them.
  render in.wav b4096.wav --freeze 0.5:2.0 --block 4096 --tail 1 --quiet
  render in.wav b100.wav --freeze 0.5:2.0 --block 100 --tail 1 --quiet
  check "same output for any block size" "$(probe diff b4096.wav b100.wav 0 4)" "<" -140

  # A second freeze replaces the first loop, here with the silence after the tone.
  render in.wav twice.wav --freeze 0.3 --freeze 1.2:1.8 --tail 1 --quiet
  check "first loop held until the second freeze" "$(rms twice.wav 1.0 1.15)" ">" -30
  check "second freeze replaces it" "$(rms twice.wav 1.3 1.7)" "<" "$(awk -v h="$held" 'BEGIN { print h - 20 }')"
}

case_settings() {
  probe gen in.wav 44100 2 2 1.5
  local in_db
  in_db=$(rms in.wav 0.2 1.0)
  render in.wav base.wav --tail 0 --quiet
  render in.wav quieter.wav --tail 0 --set out=-6 --quiet
  near "dry path gain at the defaults" "$(awk -v o="$(rms base.wav 0.2 1.0)" -v i="$in_db" 'BEGIN { print o - i }')" \
    "$default_gain_db" 0.05
  near "out=-6 lowers by 6 dB" "$(awk -v a="$(rms base.wav 0.2 1.0)" -v b="$(rms quieter.wav 0.2 1.0)" 'BEGIN { print a - b }')" \
    6.0 0.05

  render in.wav nodry.wav --tail 0 --set dry=0 --quiet
  check "dry=0 without freeze is silent" "$(rms nodry.wav 0.2 1.4)" "<" "$silent_db"
  render in.wav loop.wav --tail 0 --set dry=0 --freeze 0.5 --quiet
  check "dry=0: nothing before the freeze" "$(rms loop.wav 0.2 0.45)" "<" "$silent_db"
  check "dry=0: only the loop after it" "$(rms loop.wav 0.7 1.4)" ">" -30

  # "Replace Dry" (index 7) ducks the dry signal fully under the loop.
  render in.wav p7name.wav --tail 0 --program "Replace Dry" --freeze 0.1 --quiet
  render in.wav p7index.wav --tail 0 --program 7 --freeze 0.1 --quiet
  render in.wav p7nodry.wav --tail 0 --program 7 --set dry=0 --freeze 0.1 --quiet
  render in.wav p0.wav --tail 0 --freeze 0.1 --quiet
  render in.wav p0nodry.wav --tail 0 --set dry=0 --freeze 0.1 --quiet
  same "program by name or by index" "$(probe diff p7name.wav p7index.wav 0 2)" "-200.000"
  check "ducked: the dry signal is gone under the loop" "$(probe diff p7name.wav p7nodry.wav 0.8 1.4)" "<" \
    "$(awk -v i="$in_db" 'BEGIN { print i - 40 }')"
  check "not ducked by default" "$(probe diff p0.wav p0nodry.wav 0.8 1.4)" ">" \
    "$(awk -v i="$in_db" 'BEGIN { print i - 3 }')"

  render --program "Stutter Hold" --set width=25 --set freeze=Off --set filter=2000Hz --list >list.txt
  grep -Eq '^ *0 +mode +Mode +choice +Latch \| Momentary +Momentary$' list.txt || fail "mode row: $(cat list.txt)"
  grep -Eq '^ *9 +width .* 25$' list.txt || fail "width row"
  grep -Eq '^ *6 +filter .* Hz +2000$' list.txt || fail "filter row"
  grep -Eq '^ *5 +Stutter Hold +\(current\)$' list.txt || fail "current program"
  same "every program listed" "$(grep -Ec '^ *[0-9]+  [A-Z]' list.txt)" 10
  render --json >json.txt
  grep -q '^{"sdkTools":1,"name":"Kelvane"' json.txt || fail "JSON description: $(head -c 200 json.txt)"
  grep -q '"id":"release"' json.txt || fail "JSON lists release"
}

case_state() {
  probe gen in.wav 44100 2 1.5 1.0
  render in.wav a.wav --program "Shimmer Cloud" --set width=33 --state-out saved.state --freeze 0.3 --tail 1 --quiet
  render in.wav b.wav --state-in saved.state --freeze 0.3 --tail 1 --quiet
  render in.wav c.wav --freeze 0.3 --tail 1 --quiet
  same "state reproduces the render" "$(probe diff a.wav b.wav 0 2.5)" "-200.000"
  check "the state matters" "$(probe diff a.wav c.wav 0 2.5)" ">" -60
  render --program 2 --set width=33 --state-out only.state
  cmp -s saved.state only.state || fail "saving without a render gives other bytes"
  render --state-in saved.state --list >list.txt
  grep -Eq '^ *9 +width .* 33$' list.txt || fail "restored width: $(cat list.txt)"
  no_leftovers
}

case_formats() {
  local rate channels in_db
  for rate in 44100 48000; do
    for channels in 1 2; do
      probe gen in.wav "$rate" "$channels" 2 1.0
      render in.wav out.wav --freeze 0.5:1.5 --tail 0.5 --quiet
      same "$rate Hz, $channels channel(s): stereo output" "$(probe info out.wav)" "$rate 2 $((rate * 5 / 2)) wav:16"
      in_db=$(rms in.wav 0.2 0.45)
      near "$rate Hz, $channels channel(s): dry path" \
        "$(awk -v o="$(rms out.wav 0.2 0.45)" -v i="$in_db" 'BEGIN { print o - i }')" "$default_gain_db" 0.05
      check "$rate Hz, $channels channel(s): frozen after the input" "$(rms out.wav 1.1 1.4)" ">" -30
    done
  done

  probe gen in.flac 44100 2 1 0.5 flac
  probe gen in.aiff 44100 1 1 0.5 aiff
  probe gen float.wav 44100 2 1 0.5 wavfloat
  local in out want rest
  while read -r in out want rest; do
    render "$in" "$out" --tail 0 --quiet $rest
    same "$in -> $out $rest" "$(probe info "$out" | cut -d' ' -f4)" "$want"
    check "$in -> $out: sounds" "$(rms "$out" 0.1 0.4)" ">" -30
  done <<'EOF'
in.flac  out.flac  flac:16
in.flac  out.wav   wav:16
in.flac  out.data  flac:16
in.flac  out.flac  wav:float --format wav:float
in.aiff  out.aif   aiff:24
float.wav out.flac flac:24
float.wav out.data wav:float
in.wav   out.aiff  aiff:24 --format aiff:24
EOF
}

case_errors() {
  probe gen in.wav 44100 2 1 0.5
  probe gen three.wav 44100 3 1 0.5
  printf 'not audio at all' >garbage.wav
  printf 'not a state' >bad.state
  mkdir folder
  ln -s in.wav link.wav
  ln in.wav hard.wav
  local before
  before=$(md5sum <in.wav)

  local code pattern args status
  while IFS='|' read -r code pattern args; do
    printf 'earlier result' >out.wav
    status=0
    # shellcheck disable=SC2086 # the table's arguments split at spaces
    render $args >stdout.txt 2>stderr.txt || status=$?
    same "exit code for: $args" "$status" "$code"
    grep -Eq -- "^kelvane-render: .*$pattern" stderr.txt || fail "message for: $args: $(cat stderr.txt)"
    same "nothing on stdout for: $args" "$(cat stdout.txt)" ""
    same "earlier output kept for: $args" "$(cat out.wav)" "earlier result"
    same "input untouched for: $args" "$(md5sum <in.wav)" "$before"
    no_leftovers
  done <<EOF
3|cannot open input missing.wav: No such file|missing.wav out.wav
3|cannot read input folder: it is a folder|folder out.wav
3|cannot read input garbage.wav: |garbage.wav out.wav
3|input three.wav has 3 channels|three.wav out.wav
4|unsupported output format flac:float|in.wav out.wav --format flac:float
2|unknown format 'mp9'|in.wav out.wav --format mp9
5|cannot load plug-in $WORK/none.so|in.wav out.wav --plugin $WORK/none.so
5|exports no VSTPluginMain|in.wav out.wav --plugin $STUB_NO_ENTRY
5|returned no effect record|in.wav out.wav --plugin $STUB_NULL_RECORD
6|unknown parameter 'bogus' \(ids: mode, freeze,|in.wav out.wav --set bogus=1
6|unknown program 'Nope' \(programs: 0 Freeze Pedal,|in.wav out.wav --program Nope
6|unknown program '10'|in.wav out.wav --program 10
6|the plug-in rejects mode=momentary \(expected one of Latch, Momentary\)|in.wav out.wav --set mode=momentary
6|the plug-in rejects level=loud|in.wav out.wav --set level=loud
6|the plug-in rejects freeze=ON|in.wav out.wav --set freeze=ON
2|--freeze 1.5 lies outside the input \(0 to 1 s\)|in.wav out.wav --freeze 1.5
2|--freeze 0.2:1.5 lies outside the input|in.wav out.wav --freeze 0.2:1.5
2|--freeze -0.1 lies outside the input|in.wav out.wav --freeze=-0.1
2|the release must come after the press|in.wav out.wav --freeze 0.5:0.2
2|--freeze 0.1:0.6 overlaps --freeze 0.5|in.wav out.wav --freeze 0.1:0.6 --freeze 0.5
6|the plug-in refuses the state in bad.state|in.wav out.wav --state-in bad.state
3|cannot read state file none.state|in.wav out.wav --state-in none.state
4|output in.wav is the input file|in.wav in.wav
4|output link.wav is the input file|in.wav link.wav
4|output hard.wav is the input file|in.wav hard.wav
4|output in.wav is the input file|in.wav out.wav --state-out in.wav
4|cannot create nodir/out.wav in nodir: No such file|in.wav nodir/out.wav
4|cannot write folder: it is a folder|in.wav folder
2|unknown option --bogus|in.wav out.wav --bogus
2|expected IN OUT|
2|--block 0: expected a whole number|in.wav out.wav --block 0
2|--set level: expected ID=VALUE|in.wav out.wav --set level
EOF

  # Interrupted while rendering: the temporary output goes too. It exists
  # only once the render runs, so wait for it before interrupting.
  rm -f out.wav
  $RUN_TARGET "$RENDER" in.wav out.wav --tail 3600 >stdout.txt 2>stderr.txt &
  local pid=$! tries=0
  until ls -A | grep -q '^\.out\.wav\.'; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || fail "the render never started"
    sleep 0.05
  done
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  same "exit code when interrupted" "$status" 1
  grep -q 'interrupted' stderr.txt || fail "message when interrupted: $(cat stderr.txt)"
  [ ! -e out.wav ] || fail "interrupted render left out.wav"
  no_leftovers
}

"case_$1"
echo "render.$1 passed"
