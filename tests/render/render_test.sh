#!/usr/bin/env bash
# Command-line cases of kelvane-render, one CTest test each:
#   render_test.sh demo|freeze|settings|state|formats|errors|surprises|values|presets|batch|plot|stdout|readme
#                  |outputs|shared|short|interrupts|limits
# From the environment: RENDER (the tool), PROBE (makes inputs, measures
# outputs), RUN_TARGET (the emulator for target programs, empty natively),
# STUB_NO_ENTRY and STUB_NULL_RECORD (unusable plug-in libraries), WORK (a
# scratch folder). The tool finds the plug-in beside itself, as installed in
# the build tree.
set -euo pipefail

rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK"

# Under an emulator the tests stay single-threaded: batches render one file at a time.
render() { $RUN_TARGET "$RENDER" ${RUN_TARGET:+--jobs 1} "$@"; }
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
  grep -Eq '^demo\.wav: [0-9.]+ s, 44100 Hz, wav:float, peak -?[0-9.]+ dBFS, [0-9]+ samples soft-clipped \([0-9.e+-]+ %\), [0-9.]+x real time$' summary.txt ||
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
  # A tone for one second, then silence. In float, so that the output is too:
  # 16-bit output would carry its dither noise (about -96 dBFS) where the
  # render is silent.
  probe gen in.wav 44100 2 3 1.0 wavfloat
  check "input silent after the tone" "$(rms in.wav 1.2 2.9)" "<" "$silent_db"

  render in.wav held.wav --freeze 0.5:2.0 --quiet
  render in.wav plain.wav --tail 0.5 --quiet
  local held
  held=$(rms held.wav 1.2 1.9)
  check "frozen part sounds on after the input" "$held" ">" -30
  check "without freeze that stretch is silent" "$(rms plain.wav 1.2 1.9)" "<" "$silent_db"
  check "fading after the release" "$(rms held.wav 2.6 2.8)" "<" "$(awk -v h="$held" 'BEGIN { print h - 5 }')"
  # Release 700 ms: -90 dB after 10.36 time constants, 7.25 s after the
  # release at 2 s, whenever the input ends.
  check "silent once the release has run out" "$(rms held.wav 8.6 9.25)" "<" -100
  near "default tail: until the release is below -90 dB" "$(frames held.wav)" $(((2 * 44100) + 319864)) 5
  same "--tail 0.5" "$(frames plain.wav)" $((35 * 4410))
  # An input that goes on long after the release ends with the plug-in's own tail.
  probe gen long.wav 44100 2 12 1.0
  render long.wav long-out.wav --freeze 0.5:2.0 --quiet
  same "a release long before the end: only the plug-in's own tail" "$(frames long-out.wav)" $((12 * 44100 + 4096))

  # Times in the options' own units (seconds, --fade-out milliseconds) or with one.
  local plain_args unit_args
  while IFS='|' read -r plain_args unit_args; do
    # shellcheck disable=SC2086 # the table's arguments split at spaces
    render in.wav plain-units.wav $plain_args --quiet
    # shellcheck disable=SC2086
    render in.wav with-units.wav $unit_args --quiet
    cmp -s plain-units.wav with-units.wav || fail "$plain_args and $unit_args render differently"
    echo "ok   $plain_args is $unit_args"
  done <<'EOF'
--freeze 0.5:1.5 --tail 2|--freeze 500ms:1.5s --tail 2s
--freeze 0.25 --tail 0.25 --fade-out 200|--freeze 250MS --tail 250ms --fade-out 0.2S
--tail 0|--tail 0ms
EOF

  # Held without UNTIL: by default only the plug-in's own tail follows (the
  # summary says the loop was still held); with --tail it is released where
  # the input ends and rings out.
  render in.wav open-default.wav --freeze 0.5 --quiet
  same "held to the end: only the plug-in's own tail" "$(frames open-default.wav)" $((3 * 44100 + 4096))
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
  # Float in and out: silence is digital silence, without dither noise.
  probe gen in.wav 44100 2 2 1.5 wavfloat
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

  # 16- and 24-bit output is dithered (TPDF): where the render is silent its
  # noise is half a step RMS, and everywhere it is that close to the float
  # render; the same bytes for any block size. --no-dither only rounds.
  probe gen tone.wav 44100 2 1 0.5 wavfloat
  render tone.wav ref.wav --tail 0 --quiet 2>/dev/null
  local bits noise_db
  while read -r bits noise_db; do
    render tone.wav dithered.wav --format "wav:$bits" --tail 0 --quiet 2>/dev/null
    render tone.wav blocks.wav --format "wav:$bits" --tail 0 --block 37 --quiet 2>/dev/null
    cmp -s dithered.wav blocks.wav || fail "$bits-bit: another block size gives other bytes"
    near "$bits-bit: dither noise where the render is silent" "$(rms dithered.wav 0.6 1.0)" "$noise_db" 0.5
    check "$bits-bit: as close to the float render" "$(probe diff dithered.wav ref.wav 0 1)" "<" "$(awk -v n="$noise_db" 'BEGIN { print n + 1 }')"
    render tone.wav rounded.wav --format "wav:$bits" --no-dither --tail 0 --quiet 2>/dev/null
    check "$bits-bit --no-dither: digital silence" "$(rms rounded.wav 0.6 1.0)" "<" -150
  done <<'EOF'
16 -96.33
24 -144.49
EOF
  # Float WAV: the fmt chunk with its extension size (18 bytes), which sox
  # reads without a warning; no file holds its time of writing.
  same "float WAV fmt chunk size" "$(od -An -tu4 -j16 -N4 ref.wav | tr -d ' ')" 18
  if command -v sox >/dev/null; then
    same "sox reads float WAV without a warning" "$(sox ref.wav -n stat 2>&1 | grep -c WARN || true)" 0
  else
    echo "skip: no sox to read the float WAV"
  fi
  render tone.wav peak.aiff --format aiff:float --tail 0 --quiet 2>/dev/null
  same "no PEAK chunk (it holds the time)" "$(grep -c PEAK peak.aiff || true)" 0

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
in.flac  outfile   flac:16
in.flac  out.flac  wav:float --format wav:float
in.aiff  out.aif   aiff:24
float.wav out.flac flac:24
float.wav outfile wav:float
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
6|mode=x: expected one of Latch, Momentary|in.wav out.wav --set mode=x
6|level=loud: not a number; level takes a number in %: 85 or 85%|in.wav out.wav --set level=loud
6|freeze=maybe: expected On, Off or a number|in.wav out.wav --set freeze=maybe
2|--freeze 1.5 lies outside the input \(0 to 1 s\)|in.wav out.wav --freeze 1.5
2|--freeze 0.2:1.5 lies outside the input|in.wav out.wav --freeze 0.2:1.5
2|--freeze -0.1 lies outside the input|in.wav out.wav --freeze=-0.1
2|the release must come after the press|in.wav out.wav --freeze 0.5:0.2
2|--freeze 0.1:0.6 overlaps --freeze 0.5|in.wav out.wav --freeze 0.1:0.6 --freeze 0.5
6|the plug-in refuses the state in bad.state|in.wav out.wav --state-in bad.state
3|cannot read state file none.state|in.wav out.wav --state-in none.state
4|in.wav is given as IN and OUT: refusing to write one over the other|in.wav in.wav
4|IN in.wav and OUT link.wav are the same file|in.wav link.wav
4|IN in.wav and OUT hard.wav are the same file|in.wav hard.wav
4|in.wav is given as IN and --state-out|in.wav out.wav --state-out in.wav
4|cannot create nodir/out.wav in nodir: No such file|in.wav nodir/out.wav
4|cannot write folder: it is a folder|in.wav folder
2|unknown option --bogus|in.wav out.wav --bogus
2|expected IN OUT|
2|--block 0: expected a whole number|in.wav out.wav --block 0
2|--set level: expected ID=VALUE|in.wav out.wav --set level
EOF
}

# What the tool used to do silently: each row gives the exit code and the
# message it must print now (standard output and error together).
case_surprises() {
  # Float in and out: silence is digital silence, without dither noise.
  probe gen in.wav 44100 2 2 1.5 wavfloat
  local code pattern args status
  while IFS='|' read -r code pattern args; do
    rm -f out.wav
    status=0
    # shellcheck disable=SC2086 # the table's arguments split at spaces
    render $args >said.txt 2>&1 || status=$?
    same "exit code for: $args" "$status" "$code"
    grep -Eq -- "$pattern" said.txt || fail "message for: $args: $(cat said.txt)"
    if [ "$code" != 0 ]; then [ ! -e out.wav ] || fail "out.wav written for: $args"; fi
    no_leftovers
  done <<'EOF'
6|^kelvane-render: release=2x: 'x' is not a unit release takes; release takes a number in ms: 700, 700ms or 0.7s$|in.wav out.wav --set release=2x
6|^kelvane-render: filter=2.5q: .* Hz: 12000, 12000Hz, 12kHz or 12k$|in.wav out.wav --set filter=2.5q
6|^kelvane-render: out=-3dBx: 'dBx' is not a unit out takes; out takes a number in dB: 0 or 0dB$|in.wav out.wav --set out=-3dBx
6|^kelvane-render: width=50ms: 'ms' is not a unit width takes|in.wav out.wav --set width=50ms
0|^kelvane-render: warning: width=150 is above the range 0-100 %; using 100$|in.wav out.wav --freeze 0.5 --set width=150
0|^kelvane-render: warning: release=10s is above the range 50-6000 ms; using 6000$|in.wav out.wav --freeze 0.5 --set release=10s --tail 0
0|^kelvane-render: warning: out=-30 is below the range -24 to 12 dB; using -24$|in.wav out.wav --freeze 0.5 --set out=-30
6|^kelvane-render: width=150 is above the range 0-100 %; using 100 \(refused under --strict\)$|in.wav out.wav --freeze 0.5 --set width=150 --strict
0|^out.wav: |in.wav out.wav --freeze 0.5 --set width=100 --strict
0|^kelvane-render: warning: no --freeze AT\[:UNTIL\] given: nothing is frozen|in.wav out.wav
0|^kelvane-render: warning: the output is silent \(peak -inf dBFS\)$|in.wav out.wav --set dry=0
0|^kelvane-render: warning: no --freeze AT\[:UNTIL\] given and dry is 0: nothing is frozen and nothing else passes, so the output is silent$|in.wav out.wav --set dry=0
0|^kelvane-render: warning: no --freeze AT\[:UNTIL\] given and dry is 0 \(--wet-only\): nothing is frozen and nothing else passes, so the output is silent$|in.wav out.wav --wet-only
0|^kelvane-render: warning: freeze is on from the first sample and holds nothing: the capture needs audio before the press; press it during the input with --freeze AT\[:UNTIL\] instead$|in.wav out.wav --set freeze=On
0|^kelvane-render: warning: freeze is on from the first sample \(the setting switches it on\) and holds the silence before the input; the press of --freeze 1:1.5 changes nothing and is lost, and that silence is held until its release; add --set freeze=Off for the press to capture the input$|in.wav out.wav --set freeze=On --freeze 1:1.5
0|^kelvane-render: warning: --freeze 0:1 presses at the first sample, before any input: the loop holds silence; press at 0.32 s or later to hold a full loop of 14000 samples$|in.wav out.wav --freeze 0:1
0|^kelvane-render: warning: --freeze 100ms presses after 0.10 s of input: 9590 of the loop's 14000 samples are the silence before it; press at 0.32 s or later|in.wav out.wav --freeze 100ms
0|, ends mid-loop with freeze still held \(--fade-out TIME ends it cleanly\)$|in.wav out.wav --freeze 0.5 --tail 0
0|, ends before the release has faded \(--fade-out TIME ends it cleanly\)$|in.wav out.wav --freeze 0.5:1 --tail 1
0|, ends with the loop still held at the end of the input \(release it with --freeze AT:UNTIL, or let it ring out with --tail TIME\)$|in.wav out.wav --freeze 0.5
0|, ends where the default tail stops \(60 s\), before the release has fallen below -90 dB \(--tail TIME for more\)$|in.wav out.wav --freeze 0.5:2 --set release=6s
0|, faded out over 50 ms$|in.wav out.wav --freeze 0.5 --tail 0 --fade-out 50
0|^out.wav: .*, peak -[0-9.]+ dBFS, 0 samples soft-clipped \(0 %\), |in.wav out.wav --freeze 0.5
0|^kelvane-render: warning: out.wav: [0-9.]+ % of the output samples went through the plug-in's soft clip above -4.0 dBFS, which adds distortion; lower out or level \(--set out=-6dB\) for a clean output$|in.wav out.wav --freeze 0.5 --set out=12
0|, faded out over 2500 ms$|in.wav out.wav --freeze 0.5 --tail 0.5 --fade-out 2.5s
0|^kelvane-render: warning: --fade-out 3s is longer than the output of out.wav \(2.00 s\): the whole output is faded$|in.wav out.wav --freeze 0.5 --tail 0 --fade-out 3s
2|^kelvane-render: --tail 2x: '2x' is not a time; give seconds \(1.5 or 1.5s\) or milliseconds \(1500ms\)|in.wav out.wav --tail 2x
2|^kelvane-render: --fade-out 2min: '2min' is not a time; give milliseconds \(500 or 500ms\) or seconds \(0.5s\)|in.wav out.wav --fade-out 2min
2|^kelvane-render: --freeze 1:2q: '2q' is not a time|in.wav out.wav --freeze 1:2q
2|^kelvane-render: --fade-out 61s: expected 0 to 60 s|in.wav out.wav --fade-out 61s
4|^kelvane-render: cannot tell a format from the extension of out.data \(known: .wav, .flac, |in.wav out.data
4|^kelvane-render: cannot create /proc/out.wav in /proc: it is on a virtual file system \(type 0x[0-9a-f]+\) that takes no new files$|in.wav /proc/out.wav
6|^kelvane-render: ambiguous parameter 'f' \(freeze, fadein or filter\?\)$|in.wav out.wav --set f=1
6|^kelvane-render: ambiguous program 's' \(Shimmer Cloud or Stutter Hold\?\)$|in.wav out.wav --program s
6|^kelvane-render: mode=x: expected one of Latch, Momentary, or its index from 0 to 1$|in.wav out.wav --set mode=x
6|^kelvane-render: mode=2: expected one of Latch, Momentary, or its index from 0 to 1$|in.wav out.wav --set mode=2
2|^kelvane-render: --wet-only sets dry and duck to 0; it cannot be combined with --set dry=|in.wav out.wav --wet-only --set dry=50
2|^kelvane-render: --plot out.jpg: expected a file name ending in .png or .svg|in.wav out.wav --plot out.jpg
2|^kelvane-render: only one output can go to standard output|in.wav - --preset-out -
2|several inputs need --out-dir DIR|in.wav in.wav out.wav
EOF

  # Without a freeze the tail is only the plug-in's own (4096 samples), not
  # a release that nothing started.
  render in.wav plain.wav --quiet 2>/dev/null
  same "tail without a freeze" "$(frames plain.wav)" $((2 * 44100 + 4096))
  # --fade-out ends in silence; without it the held loop is cut at full level.
  render in.wav cut.wav --freeze 0.5 --tail 0 --quiet
  render in.wav faded.wav --freeze 0.5 --tail 0 --fade-out 100 --quiet
  check "cut while frozen: loud at the end" "$(rms cut.wav 1.95 2.0)" ">" -30
  check "faded: silent at the very end" "$(rms faded.wav 1.999 2.0)" "<" -40
  same "faded: the same before the fade" "$(probe diff cut.wav faded.wav 0 1.85)" "-200.000"
  # What those warnings say: the setting's freeze swallows the press and holds silence.
  render in.wav swallowed.wav --set freeze=On --freeze 1:1.5 --set dry=0 --quiet 2>/dev/null
  render in.wav pressed.wav --freeze 1:1.5 --set dry=0 --quiet 2>/dev/null
  check "a press the setting swallows holds silence" "$(rms swallowed.wav 1.1 1.4)" "<" "$silent_db"
  check "the same press with freeze off holds the input" "$(rms pressed.wav 1.1 1.4)" ">" -30
  # --wet-only is dry 0 and duck 0.
  render in.wav wet.wav --wet-only --freeze 0.5 --quiet
  render in.wav nodry.wav --set dry=0 --set duck=0 --freeze 0.5 --quiet
  same "--wet-only is dry 0 and duck 0" "$(probe diff wet.wav nodry.wav 0 3)" "-200.000"
  check "--wet-only: nothing before the freeze" "$(rms wet.wav 0.1 0.45)" "<" "$silent_db"
  check "--wet-only: the loop after it" "$(rms wet.wav 0.8 1.4)" ">" -30
}

# Values typed the way musicians type them, as --list then shows them.
case_values() {
  local args id value
  while IFS='|' read -r args id value; do
    # shellcheck disable=SC2086 # the table's arguments split at spaces
    render $args --list >list.txt 2>said.txt || fail "refused: $args: $(cat said.txt)"
    grep -Eq "^ *[0-9]+ +$id .* $value\$" list.txt || fail "$args: $id is not $value: $(grep " $id " list.txt)"
    echo "ok   $args: $id $value"
  done <<'EOF'
--set release=2s|release|2000
--set release=2.5S|release|2500
--set release=2500ms|release|2500
--set release=2500|release|2500
--set filter=2.5k|filter|2500
--set filter=2.5kHz|filter|2500
--set filter=440hz|filter|440
--set filter=1.2KHZ|filter|1200
--set width=50%|width|50
--set out=-3dB|out|-3.0
--set out=-3db|out|-3.0
--set mode=momentary|mode|Momentary
--set mode=MOM|mode|Momentary
--set mode=1|mode|Momentary
--set mode=0|mode|Latch
--set width=0.5|width|0.5
--set width=33.25%|width|33.25
--set out=-3.25dB|out|-3.25
--set release=2.55s|release|2550
--set freeze=ON|freeze|On
--set freeze=off|freeze|Off
--set rel=1s|release|1000
--set Width=30|width|30
--program shimmer|width|90
--program DARK|release|5000
EOF
  # A space between the number and its unit, within one argument.
  render --set "fadein=0.5 s" --list >list.txt
  grep -Eq '^ *4 +fadein .* 500$' list.txt || fail "fadein=0.5 s: $(grep fadein list.txt)"
  render --program "deep sub" --list >list.txt
  grep -Eq '^ *3  Deep Sub Hold  \(current\)$' list.txt || fail "program by a beginning: $(cat list.txt)"
}

case_presets() {
  probe gen in.wav 44100 2 1.5 1.0
  # What a save says it holds.
  render --program "dark drone" --set duck=30 --state-out d.state >said.txt
  grep -Eq '^saved d\.state \(plug-in state, 183 bytes\): program "Dark Drone", changed: duck 30 %$' said.txt ||
    fail "state-out report: $(cat said.txt)"
  grep -q '^  mode Latch, freeze Off, level 85 %, .*, duck 30 %, out 0.0 dB$' said.txt || fail "saved values: $(cat said.txt)"
  # A restored state does not make a factory program current.
  render --state-in d.state --list >list.txt
  if grep -q '(current)' list.txt; then fail "a program claimed current after --state-in: $(cat list.txt)"; fi
  grep -q '^the values are those of d.state; no factory program holds them$' list.txt || fail "state origin: $(cat list.txt)"
  render --program 3 --state-out p3.state >/dev/null
  render --state-in p3.state --list >list.txt
  grep -Eq '^ *3  Deep Sub Hold  \(holds the values of the state\)$' list.txt || fail "matching program: $(cat list.txt)"

  # Round trip: the preset reproduces the setting exactly.
  render --program "Shimmer Cloud" --set width=33 --set release=2.5s --set filter=3333 --preset-out a.json \
    --state-out a.state >/dev/null
  grep -q '^  "program": "Shimmer Cloud",$' a.json || fail "program in the preset: $(cat a.json)"
  grep -q '^    "release": "2500 ms",$' a.json || fail "release in the preset: $(cat a.json)"
  grep -q '^    "mode": "Latch",$' a.json || fail "mode in the preset: $(cat a.json)"
  render --preset-in a.json --preset-out b.json --state-out b.state >/dev/null
  cmp -s a.json b.json || fail "preset changed on its way round: $(diff a.json b.json)"
  cmp -s a.state b.state || fail "a preset gives other values than the setting it was saved from"
  render in.wav a.wav --program "Shimmer Cloud" --set width=33 --set release=2.5s --set filter=3333 --freeze 0.3 --tail 1 --quiet
  render in.wav b.wav --preset-in a.json --freeze 0.3 --tail 1 --quiet
  same "preset reproduces the render" "$(probe diff a.wav b.wav 0 2.5)" "-200.000"
  # Hand-edited: other units and letter cases are read as --set reads them.
  printf '{\n  "program": "shimmer cloud",\n  "values": {\n    "Release": "2.5 s",\n    "width": 33,\n    "filter": "3.333kHz"\n  }\n}\n' >hand.json
  render --preset-in hand.json --state-out hand.state >/dev/null
  cmp -s a.state hand.state || fail "hand-written preset gives other values"

  local code pattern content status
  while IFS='|' read -r code pattern content; do
    printf '%b' "$content" >edited.json
    status=0
    render --preset-in edited.json --list >stdout.txt 2>stderr.txt || status=$?
    same "exit code for: $content" "$status" "$code"
    grep -Eq -- "$pattern" stderr.txt || fail "message for: $content: $(cat stderr.txt)"
  done <<'EOF'
6|^kelvane-render: edited.json:4: unknown parameter 'relase' \(ids: mode, freeze,|{\n  "program": "Dark Drone",\n  "values": {\n    "relase": "2 s"\n  }\n}\n
6|^kelvane-render: edited.json:3: release=fast: not a number; release takes a number in ms|{\n  "values": {\n    "release": "fast",\n    "width": 1\n  }\n}\n
6|^kelvane-render: edited.json:4: release=2x: 'x' is not a unit release takes|{\n  "values": {\n    "width": 50,\n    "release": "2x"\n  }\n}\n
6|^kelvane-render: edited.json:2: unknown program 'Nope'|{\n  "program": "Nope",\n  "values": {}\n}\n
6|^kelvane-render: edited.json:3: mode=sometimes: expected one of Latch, Momentary, or its index from 0 to 1$|{\n  "values": {\n    "mode": "sometimes"\n  }\n}\n
6|^kelvane-render: edited.json:2: unknown key 'valeus' \(a preset has plugin, program and values\)$|{\n  "valeus": {}\n}\n
6|^kelvane-render: edited.json:1: a preset for Other, not for Kelvane$|{"plugin": "Other", "values": {}}\n
6|^kelvane-render: edited.json:3: level: true is not a value|{\n  "values": {\n    "level": true\n  }\n}\n
6|^kelvane-render: edited.json:1: a preset is a JSON object$|[1, 2]\n
6|^kelvane-render: edited.json:3: 'level' cannot hold an object|{\n  "values": {\n    "level": {"a": 1}\n  }\n}\n
3|^kelvane-render: edited.json:4: not valid JSON: a comma is missing before this entry$|{\n  "values": {\n    "release": 2000\n    "width": 1\n  }\n}\n
3|^kelvane-render: edited.json:2: not valid JSON: 'nope' is not a value; a text goes in double quotes \("nope"\)$|{\n  "values": nope\n}\n
3|^kelvane-render: edited.json:4: not valid JSON: a comma after the last entry \(trailing comma\), which JSON does not allow$|{\n  "values": {\n    "width": 50,\n  }\n}\n
3|^kelvane-render: edited.json:3: not valid JSON: a ':' is missing between the key and its value$|{\n  "values": {\n    "width" 50\n  }\n}\n
3|^kelvane-render: edited.json:3: not valid JSON: 'width' is not a key; a key goes in double quotes \("width"\)$|{\n  "values": {\n    width: 50\n  }\n}\n
3|^kelvane-render: edited.json:1: not valid JSON: JSON takes double quotes, not single ones \('width'\)$|{"values": {'width': 50}}\n
3|^kelvane-render: edited.json:1: not valid JSON: a text is not closed with a double quote$|{"values": {"width": "50}}\n
3|^kelvane-render: edited.json:2: not valid JSON: the file ends before the preset does \(a closing '}' is missing\)$|{"values": {"width": 50}\n
3|^kelvane-render: edited.json:1: not valid JSON: JSON has no comments$|{"values": {}} // mine\n
3|^kelvane-render: edited.json:1: not valid JSON: '.5' is not a JSON number \(write 0.5 or 5, not .5 or \+5\)$|{"values": {"width": .5}}\n
6|^kelvane-render: edited.json:4: duplicate key 'Width' \(first on line 3\)$|{\n  "values": {\n    "width": 50,\n    "Width": 60\n  }\n}\n
6|^kelvane-render: edited.json:3: duplicate key 'program' \(first on line 2\)$|{\n  "program": "Dark Drone",\n  "program": "Endless Pad"\n}\n
6|^kelvane-render: edited.json:3: mode=2: expected one of Latch, Momentary, or its index from 0 to 1$|{\n  "values": {\n    "mode": 2\n  }\n}\n
EOF
  # A value beyond the range: a warning with the line, refused under --strict.
  printf '{\n  "values": {\n    "width": 150\n  }\n}\n' >wide.json
  render --preset-in wide.json --list >stdout.txt 2>stderr.txt
  grep -q '^kelvane-render: warning: wide.json:3: width=150 is above the range 0-100 %; using 100$' stderr.txt ||
    fail "limited preset value: $(cat stderr.txt)"
  status=0
  render --preset-in wide.json --strict --list >stdout.txt 2>stderr.txt || status=$?
  same "exit code for a limited preset value under --strict" "$status" 6
  grep -q '^kelvane-render: wide.json:3: width=150 is above the range 0-100 %; using 100 (refused under --strict)$' stderr.txt ||
    fail "strict preset: $(cat stderr.txt)"
  # A state given where a preset goes.
  status=0
  render --preset-in d.state --list >stdout.txt 2>stderr.txt || status=$?
  same "exit code for a state as a preset" "$status" 3
  grep -q '^kelvane-render: cannot read preset d.state: it is a plug-in state, not a preset; give it with --state-in$' stderr.txt ||
    fail "state as a preset: $(cat stderr.txt)"
  # Values shown with the decimals they were given, not the plug-in's.
  render --set width=0.5 --set out=-3.25 --state-out w.state >said.txt
  grep -q '^saved w.state (plug-in state, 183 bytes): program "Freeze Pedal", changed: width 0.5 %, out -3.25 dB$' said.txt ||
    fail "values in a save report: $(cat said.txt)"
  status=0
  render --preset-in none.json --list >stdout.txt 2>stderr.txt || status=$?
  same "exit code for a missing preset" "$status" 3
  grep -q '^kelvane-render: cannot read preset none.json: No such file or directory$' stderr.txt || fail "$(cat stderr.txt)"
  no_leftovers
}

case_batch() {
  mkdir in
  probe gen in/a.wav 44100 2 2 1.0
  probe gen in/c.flac 48000 1 2 1.0 flac
  printf 'not audio at all' >in/bad.wav
  local status=0
  render --out-dir out in/a.wav in/bad.wav in/c.flac --freeze 0.3 >stdout.txt 2>stderr.txt || status=$?
  same "exit code when one input fails" "$status" 7
  grep -Eq '^\[1/3\] in/a\.wav -> out/a\.wav: [0-9.]+ s, 44100 Hz, wav:16, ' stdout.txt || fail "progress: $(cat stdout.txt)"
  grep -Eq '^\[3/3\] in/c\.flac -> out/c\.flac: [0-9.]+ s, 48000 Hz, flac:16, ' stdout.txt || fail "progress: $(cat stdout.txt)"
  grep -Eq '^in/bad\.wav +- +FAILED +cannot read input in/bad\.wav: ' stdout.txt || fail "table: $(cat stdout.txt)"
  grep -Eq '^in/a\.wav +out/a\.wav +ok +[0-9.]+ s, peak ' stdout.txt || fail "table: $(cat stdout.txt)"
  grep -q '^2 of 3 rendered, 1 failed$' stdout.txt || fail "table: $(cat stdout.txt)"
  grep -q '^kelvane-render: \[2/3\] in/bad.wav failed: cannot read input' stderr.txt || fail "error: $(cat stderr.txt)"
  # Each file is rendered as if it were alone.
  render in/a.wav alone.wav --freeze 0.3 --quiet
  same "batch render equals a single render" "$(probe diff out/a.wav alone.wav 0 9)" "-200.000"
  same "mono 48 kHz input" "$(probe info out/c.flac | cut -d' ' -f1,2,4)" "48000 2 flac:16"
  [ ! -e out/bad.wav ] || fail "the failed input left an output"
  # --format names the extension; all good: exit 0.
  render --out-dir out24 in/a.wav in/c.flac --format wav:24 --freeze 0.3 --quiet
  same "--format sets the extension" "$(probe info out24/c.wav | cut -d' ' -f4)" "wav:24"
  [ -e out24/a.wav ] || fail "out24/a.wav missing"
  # --jobs: several files at once, each output the same as from one at a
  # time, one line for each as it finishes.
  if [ -n "$RUN_TARGET" ]; then
    echo "skip: --jobs 3 against --jobs 1: the tests start no threads under $RUN_TARGET"
  else
    mkdir many
    probe gen many/a.wav 44100 2 2 1.0
    probe gen many/b.flac 48000 1 1.5 1.0 flac
    probe gen many/c.wav 44100 2 3 2.0 wavfloat
    probe gen many/d.aiff 44100 1 1.5 0.8 aiff
    probe gen many/e.wav 22050 2 2.5 1.0
    render --out-dir one many/* --freeze 0.4:1.2 --set shimmer=40 --jobs 1 --quiet
    render --out-dir three many/* --freeze 0.4:1.2 --set shimmer=40 --jobs 3 >stdout.txt 2>stderr.txt
    local f
    for f in one/*; do
      cmp -s "$f" "three/$(basename "$f")" || fail "--jobs 3 renders $(basename "$f") otherwise than --jobs 1"
    done
    same "--jobs 3: every output" "$(ls three | tr '\n' ' ')" "$(ls one | tr '\n' ' ')"
    same "--jobs 3: one line per file" "$(grep -Ec '^\[[1-5]/5\] many/[a-e]\.[a-z]+ -> three/' stdout.txt)" 5
    same "--jobs 3: each file once" "$(grep -Eo '^\[[1-5]/5\]' stdout.txt | sort -u | wc -l)" 5
    echo "ok   --jobs 3 gives the outputs of --jobs 1"
  fi

  status=0
  render --out-dir in in/a.wav >stdout.txt 2>stderr.txt || status=$?
  same "a batch that would overwrite its input" "$status" 4
  grep -q 'in/a.wav is given as input and the output of in/a.wav' stderr.txt || fail "$(cat stderr.txt)"
}

case_plot() {
  probe gen in.wav 44100 2 3 1.0
  local status=0
  render in.wav out.wav --freeze 0.5:2 --plot levels.png --quiet 2>said.txt || status=$?
  if [ "$status" = 4 ] && grep -q 'has no drawing library' said.txt; then
    echo "this build draws no pictures: $(cat said.txt)"
    return
  fi
  same "exit code with --plot" "$status" 0
  check "PNG written" "$(wc -c <levels.png)" ">" 2000
  same "PNG signature" "$(head -c 8 levels.png | od -An -tx1 | tr -d ' \n')" "89504e470d0a1a0a"
  render in.wav out.wav --freeze 0.5:2 --plot levels.svg --quiet
  grep -q '<svg' levels.svg || fail "not an SVG"
  check "SVG written" "$(wc -c <levels.svg)" ">" 2000
  no_leftovers
}

case_stdout() {
  probe gen in.wav 44100 2 2 1.0
  render in.wav file.wav --freeze 0.5:1 --quiet
  render in.wav - --freeze 0.5:1 >redirected.wav 2>said.txt
  grep -Eq '^standard output: [0-9.]+ s, 44100 Hz, wav:16, ' said.txt || fail "summary on standard error: $(cat said.txt)"
  same "standard output to a file" "$(probe diff file.wav redirected.wav 0 8)" "-200.000"
  render in.wav - --freeze 0.5:1 --quiet | cat >piped.wav
  same "standard output through a pipe" "$(probe diff file.wav piped.wav 0 8)" "-200.000"
  same "decodable" "$(probe info piped.wav)" "$(probe info file.wav)"
  render in.wav - --format flac --freeze 0.5:1 --quiet | cat >piped.flac
  same "another format on standard output" "$(probe info piped.flac | cut -d' ' -f4)" "flac:16"
  # A failed render sends nothing.
  local status=0
  render in.wav - --set bogus=1 >nothing.wav 2>/dev/null || status=$?
  same "exit code for a refused setting" "$status" 6
  same "nothing on standard output" "$(wc -c <nothing.wav)" 0
  render --info >info.txt
  grep -q '^name             Kelvane$' info.txt || fail "--info: $(cat info.txt)"
  grep -q '^parameters       12$' info.txt || fail "--info: $(cat info.txt)"
}

# The examples of README.md's kelvane-render section, as written, on the
# files its sox commands make.
case_readme() {
  local script=readme.sh
  awk '/^## Rendering audio files/ { s = 1; next } s && /^## / { s = 0 }
       s && /^```sh$/ { c = 1; next } c && /^```$/ { c = 0; next } s && c { print }' "$SOURCE_DIR/README.md" |
    grep -v '^qemu-' | sed -e 's|^r=build/native/tools/kelvane-render|r="$RENDER_CMD"|' >$script
  grep -q 'RENDER_CMD' $script || fail "no examples starting with r=build/native/tools/kelvane-render in README.md"
  RENDER_CMD="${RUN_TARGET:+$RUN_TARGET }$RENDER${RUN_TARGET:+ --jobs 1}" bash -e -u $script >examples.txt 2>&1 ||
    fail "an example failed: $(tail -5 examples.txt)"
  echo "ok   $(grep -c '\$r ' $script) README examples ran"
}

# Device nodes of our own, in the case's folder: never the machine's /dev/null,
# /dev/full or /dev/stdout, which a faulty tool would replace (CI runs as root).
# Without the right to make them the cases that need them are skipped.
nodes_work() {
  mknod node-check c 1 3 2>/dev/null && printf x >node-check 2>/dev/null && rm -f node-check
}
# A listener on a Unix socket that keeps what it receives in FILE.
listen_socket() {
  python3 -c '
import socket, sys
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
server.listen(1)
connection, _ = server.accept()
with open(sys.argv[2], "wb") as out:
    while True:
        data = connection.recv(65536)
        if not data:
            break
        out.write(data)' "$1" "$2" &
  reader=$!
  local tries=0
  until [ -S "$1" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || fail "the socket listener never started"
    sleep 0.05
  done
}
# major:minor of a device node, in hex as stat gives them
device_of() { stat -c %t:%T "$1"; }

# Whatever OUT is, the tool writes what it was asked to and replaces nothing
# but a regular file: links are written through, pipes, sockets and
# character devices get a copy, terminals and block devices are refused.
# Each row runs in a folder of its own: name|needs|OUT|code|message|setup|check
case_outputs() {
  probe gen in.wav 44100 2 1 0.5
  render in.wav expected.wav --quiet 2>/dev/null
  local can_nodes=0 can_terminal=0
  if nodes_work; then can_nodes=1; else echo "skip: cannot make device nodes here (needs root and a folder that allows devices): those rows do not run"; fi
  if command -v script >/dev/null && script -qec true script-check.txt >/dev/null 2>&1; then
    can_terminal=1
  else
    echo "skip: no 'script' to run the tool on a terminal: those rows do not run"
  fi
  local long255 long256
  long255=$(printf 'n%.0s' $(seq 251)).wav
  long256=$(printf 'n%.0s' $(seq 252)).wav
  local name needs out code pattern setup check status reader=""
  # The table comes on its own descriptor: script reads standard input.
  while IFS='|' read -r -u 3 name needs out code pattern setup check; do
    if [[ $needs == *nodes* && $can_nodes == 0 ]] || [[ $needs == *terminal* && $can_terminal == 0 ]]; then
      echo "skipped: $name"
      continue
    fi
    mkdir "$WORK/out-$name"
    cd "$WORK/out-$name"
    out=$(eval "echo $out")
    eval "$setup"
    status=0
    if [[ $needs == *terminal* ]]; then
      script -qec "$RUN_TARGET $RENDER ../in.wav $out --format wav --quiet" "../said-$name.txt" >/dev/null || status=$?
    else
      render ../in.wav "$out" --format wav --quiet 2>"../said-$name.txt" || status=$?
    fi
    same "$name: exit code" "$status" "$code"
    if [ -n "$pattern" ]; then
      grep -Eq -- "kelvane-render: $pattern" "../said-$name.txt" || fail "$name: message: $(cat "../said-$name.txt")"
    fi
    eval "$check" || fail "$name: after the render: $(ls -la)"
    [ -z "$reader" ] || kill "$reader" 2>/dev/null || true
    reader=""
    no_leftovers
    echo "ok   $name"
    cd "$WORK"
  done 3<<'EOF'
file||out.wav|0||printf old >out.wav|[ -f out.wav ] && cmp -s out.wav ../expected.wav
link||out.wav|0||mkdir d && printf old >d/t.wav && ln -s d/t.wav mid.wav && ln -s mid.wav out.wav|[ "$(readlink out.wav)" = mid.wav ] && [ "$(readlink mid.wav)" = d/t.wav ] && cmp -s d/t.wav ../expected.wav && [ -z "$(ls -A d | grep '^\.')" ]
dangling||out.wav|0||ln -s new.wav out.wav|[ "$(readlink out.wav)" = new.wav ] && cmp -s new.wav ../expected.wav
long-name||$long255|0|||cmp -s "$long255" ../expected.wav
too-long||$long256|4|cannot write n+\.wav: File name too long$||[ -z "$(ls)" ]
fifo||out.wav|0||mkfifo out.wav && { cat out.wav >got.wav & reader=$!; }|[ -p out.wav ] && wait "$reader" && cmp -s got.wav ../expected.wav
socket||out.wav|0||listen_socket out.wav got.wav|[ -S out.wav ] && wait "$reader" && cmp -s got.wav ../expected.wav
null|nodes|out.wav|0||mknod out.wav c 1 3|[ -c out.wav ] && [ "$(device_of out.wav)" = 1:3 ]
full|nodes|out.wav|4|cannot write out.wav: No space left on device$|mknod out.wav c 1 7|[ -c out.wav ] && [ "$(device_of out.wav)" = 1:7 ]
block|nodes|out.wav|4|cannot write out.wav: it is a block device|mknod out.wav b 7 250|[ -b out.wav ]
terminal|nodes terminal|out.wav|4|cannot write out.wav: it is a terminal|mknod out.wav c 5 0|[ -c out.wav ] && [ "$(device_of out.wav)" = 5:0 ]
standard-output|terminal|-|4|standard output is a terminal||true
EOF
}

# One file in two roles, or two inputs of a batch rendered to one output:
# refused before anything is read or written, naming them all.
case_shared() {
  probe gen in.wav 44100 2 1 0.5
  mkdir a b
  probe gen a/x.wav 44100 2 1 0.5
  probe gen b/x.wav 44100 2 1 0.5
  probe gen guitar.wav 44100 2 1 0.5
  probe gen guitar.flac 44100 2 1 0.5 flac
  printf 'earlier result' >out.wav
  render --preset-out p.json --state-out s.state >/dev/null
  printf 'not a plug-in' >p.so
  ln -s in.wav link.wav
  ln in.wav hard.wav
  ln -s target.json dangling.wav
  mkdir logs
  files() { ls -A . a b && md5sum in.wav out.wav p.json s.state p.so guitar.wav guitar.flac a/x.wav b/x.wav; }
  local before code pattern args status
  before=$(files)
  while IFS='|' read -r code pattern args; do
    status=0
    # shellcheck disable=SC2086 # the table's arguments split at spaces
    render $args >logs/said.txt 2>&1 || status=$?
    same "exit code for: $args" "$status" "$code"
    grep -Eq -- "^kelvane-render: $pattern: refusing to write one over the other$" logs/said.txt ||
      fail "message for: $args: $(cat logs/said.txt)"
    same "every file as it was for: $args" "$(files)" "$before"
    no_leftovers
  done <<'EOF'
4|out.wav is given as OUT and --state-out|in.wav out.wav --state-out out.wav
4|p.json is given as OUT and --preset-in|in.wav p.json --preset-in p.json --format wav
4|s.state is given as OUT and --state-in|in.wav s.state --state-in s.state --format wav
4|l.png is given as --preset-out and --plot|in.wav out.wav --plot l.png --preset-out l.png
4|IN in.wav and --preset-out link.wav are the same file|in.wav out.wav --preset-out link.wav
4|OUT dangling.wav and --preset-out target.json are the same file|in.wav dangling.wav --preset-out target.json
4|--state-out s2 and --preset-out ./s2 are the same file|--state-out s2 --preset-out ./s2
4|OUT out.wav and --state-out ../work-shared/out.wav are the same file|in.wav out.wav --state-out ../work-shared/out.wav
4|p.so is given as OUT and --plugin|in.wav p.so --plugin p.so --format wav
4|IN in.wav and OUT hard.wav are the same file|in.wav hard.wav
4|inputs a/x.wav and b/x.wav would both be rendered to out/x.wav|--out-dir out a/x.wav b/x.wav
4|inputs guitar.wav and guitar.flac would both be rendered to out/guitar.flac|--out-dir out guitar.wav guitar.flac --format flac
4|inputs a/x.wav, b/x.wav and ./b/x.wav would all be rendered to out/x.wav|--out-dir out a/x.wav b/x.wav in.wav ./b/x.wav
4|a/x.wav is given as input and the output of a/x.wav|--out-dir a a/x.wav in.wav
EOF
}

# A file shorter than its header says is rendered as a file of its real
# length (and its tail), with a warning; a freeze beyond the real end is
# refused as for such a file.
case_short() {
  # 0.1 s of FLAC whose header claims an hour, then the 36-bit maximum.
  probe gen honest.flac 44100 2 0.1 0.1 flac
  cp honest.flac hour.flac
  probe claim hour.flac $((3600 * 44100))
  cp honest.flac most.flac
  probe claim most.flac $(((1 << 36) - 1))
  render honest.flac honest.wav --freeze 0.05 --quiet
  local file claimed status
  while read -r file claimed; do
    render "$file" out.wav --freeze 0.05 --quiet 2>said.txt
    grep -q "^kelvane-render: warning: $file: the file ends after 0.10 s of the $claimed its header gives$" said.txt ||
      fail "$file: warning: $(cat said.txt)"
    same "$file: as long as the real file's render" "$(frames out.wav)" "$(frames honest.wav)"
    same "$file: the same as the real file's render" "$(probe diff out.wav honest.wav 0 6)" "-200.000"
    status=0
    render "$file" out2.wav --freeze 0.5 >said.txt 2>&1 || status=$?
    same "$file: exit code for a freeze after the real end" "$status" 2
    grep -q "^kelvane-render: --freeze 0.5 lies outside the input (0 to 0.1 s): the file ends after 0.10 s of the $claimed its header gives$" said.txt ||
      fail "$file: message: $(cat said.txt)"
    [ ! -e out2.wav ] || fail "$file: an output for a refused freeze"
  done <<'EOF'
hour.flac 3600 s
most.flac 1558265 s
EOF

  # Containers whose header libsndfile cuts to the data there is: cut after
  # 25000 of 88200 frames, each renders as the same 25000 frames made whole.
  local kind header width
  while read -r kind header width; do
    probe gen "whole.$kind" 44100 2 2 1.0 "$kind"
    probe gen "short.$kind" 44100 2 "$(awk 'BEGIN { printf "%.17g", 25000 / 44100 }')" 1.0 "$kind"
    head -c $((header + 25000 * width)) "whole.$kind" >"cut.$kind"
    render "cut.$kind" cut.wav --quiet 2>said.txt
    grep -q "^kelvane-render: warning: cut.$kind: the file ends after 0.57 s of the 2.00 s its header gives$" said.txt ||
      fail "$kind: warning: $(cat said.txt)"
    render "short.$kind" short.wav --quiet 2>/dev/null
    same "$kind: the same as a whole file of that length" "$(probe diff cut.wav short.wav 0 1)" "-200.000"
  done <<'EOF'
wav16 44 4
rf64 104 4
aiff 54 6
EOF
  # A cut FLAC ends where its frames stop decoding.
  probe gen long.flac 44100 2 2 2 flac
  head -c $(($(wc -c <long.flac) / 2)) long.flac >cut.flac
  render cut.flac cut.wav --quiet 2>said.txt
  grep -Eq '^kelvane-render: warning: cut.flac: the file ends after 0\.[0-9]+ s of the 2.00 s its header gives$' said.txt ||
    fail "cut FLAC: $(cat said.txt)"
  no_leftovers
}

# SIGINT and SIGTERM in every stage that can take long: the tool stops at
# once, says so, exits 1 and leaves no temporary file; a batch keeps the
# files it finished. Where a stage waits on a pipe, the test opens the
# pipe's other end, so that the signal comes while the tool waits there.
case_interrupts() {
  probe gen in.wav 44100 2 1 0.5
  render --preset-out p.json >/dev/null
  local stage signal pid status tries
  for signal in INT TERM; do
    for stage in render input preset output batch; do
      rm -rf run && mkdir run && cd run
      case $stage in
        render)
          $RUN_TARGET "$RENDER" ../in.wav out.wav --tail 3600 >said.txt 2>&1 &
          pid=$!
          tries=0
          until ls -A | grep -q '^\.out\.wav\.'; do
            tries=$((tries + 1))
            [ "$tries" -lt 600 ] || fail "$stage: the render never started"
            sleep 0.05
          done ;;
        input | preset)
          mkfifo pipe
          if [ $stage = input ]; then
            $RUN_TARGET "$RENDER" pipe out.wav >said.txt 2>&1 &
          else
            $RUN_TARGET "$RENDER" ../in.wav out.wav --preset-in pipe >said.txt 2>&1 &
          fi
          pid=$!
          exec 3>pipe ;;
        output)
          mkfifo out.wav
          $RUN_TARGET "$RENDER" ../in.wav out.wav >said.txt 2>&1 &
          pid=$!
          exec 3<out.wav ;;
        batch)
          # The second input is a pipe that gives a header and a little
          # audio, then nothing: its render waits there, its output begun,
          # while the first one (rendered beside it or before) is done.
          mkfifo second
          $RUN_TARGET "$RENDER" ${RUN_TARGET:+--jobs 1} --out-dir out ../in.wav second >said.txt 2>&1 &
          pid=$!
          exec 3>second
          head -c 20000 ../in.wav >&3
          tries=0
          until [ -f out/in.wav ] && ls -A out 2>/dev/null | grep -q '^\.second\.'; do
            tries=$((tries + 1))
            [ "$tries" -lt 600 ] || fail "$stage: the second render never started"
            sleep 0.05
          done ;;
      esac
      kill -"$signal" "$pid"
      status=0
      wait "$pid" || status=$?
      exec 3>&-
      same "$stage, SIG$signal: exit code" "$status" 1
      if [ $stage = batch ]; then
        grep -q '^kelvane-render: interrupted after 1 of 2 files; kept out/in.wav; out/second was not written$' said.txt ||
          fail "$stage, SIG$signal: message: $(cat said.txt)"
        [ -f out/in.wav ] && [ ! -e out/second ] || fail "$stage, SIG$signal: outputs: $(ls -A out)"
        [ -z "$(ls -A out | grep '^\.')" ] || fail "$stage, SIG$signal: temporary files left in out: $(ls -A out)"
      else
        grep -Eq '^kelvane-render: interrupted; (no output written|what was sent to out.wav is incomplete)$' said.txt ||
          fail "$stage, SIG$signal: message: $(cat said.txt)"
        if [ $stage = output ]; then [ -p out.wav ] || fail "output, SIG$signal: the pipe was replaced"; else [ ! -e out.wav ] || fail "$stage, SIG$signal: out.wav written"; fi
      fi
      no_leftovers
      echo "ok   $stage, SIG$signal"
      cd "$WORK"
    done
  done

  # Two renders at once, each waiting on its pipe: the signal ends both.
  if [ -n "$RUN_TARGET" ]; then
    echo "skip: two render threads waiting on pipes: the tests start no threads under $RUN_TARGET"
    return
  fi
  for signal in INT TERM; do
    rm -rf run && mkdir run && cd run
    mkfifo first second
    "$RENDER" --out-dir out first second --jobs 2 >said.txt 2>&1 &
    pid=$!
    exec 3>first 4>second
    head -c 20000 ../in.wav >&3
    head -c 20000 ../in.wav >&4
    tries=0
    until [ "$(ls -A out 2>/dev/null | grep -c '^\.')" = 2 ]; do
      tries=$((tries + 1))
      [ "$tries" -lt 600 ] || fail "two jobs: the renders never started"
      sleep 0.05
    done
    kill -"$signal" "$pid"
    tries=0
    while kill -0 "$pid" 2>/dev/null; do
      tries=$((tries + 1))
      [ "$tries" -lt 300 ] || { kill -KILL "$pid"; fail "two jobs, SIG$signal: a render thread still waits on its pipe"; }
      sleep 0.05
    done
    status=0
    wait "$pid" || status=$?
    exec 3>&- 4>&-
    same "two jobs waiting, SIG$signal: exit code" "$status" 1
    grep -q '^kelvane-render: interrupted; no output written$' said.txt || fail "two jobs, SIG$signal: $(cat said.txt)"
    [ -z "$(ls -A out)" ] || fail "two jobs, SIG$signal: left in out: $(ls -A out)"
    cd "$WORK"
  done
}

# Presets and states: at most 1 MiB, read in one pass however long; a
# folder or an unreadable file says why; whatever bytes a preset holds are
# shown escaped in messages, whole.
case_limits() {
  local can_nodes=0
  if nodes_work; then can_nodes=1; else echo "skip: cannot make device nodes here: the endless-device row does not run"; fi
  mkdir folder
  truncate -s 2M big.json
  truncate -s 2M big.state
  [ $can_nodes = 0 ] || mknod zero c 1 5
  # Just under 1 MiB of values, the last one wrong: the whole file is read,
  # and the line counted right.
  awk 'BEGIN { print "{"; print "  \"values\": {"; for (i = 0; i < 60000; i++) print "                "; print "    \"width\": \"x\""; print "  }"; print "}" }' >many.json
  check "a preset just under 1 MiB" "$(wc -c <many.json)" "<" 1048576
  local needs code pattern content args status
  while IFS='|' read -r needs code pattern content args; do
    if [ "$needs" = nodes ] && [ $can_nodes = 0 ]; then continue; fi
    [ -z "$content" ] || printf '%b' "$content" >edited.json
    status=0
    # shellcheck disable=SC2086 # the table's arguments split at spaces
    render $args --list >stdout.txt 2>said.txt || status=$?
    same "exit code for: $args $content" "$status" "$code"
    grep -Eq -- "^kelvane-render: $pattern$" said.txt || fail "message for: $args $content: $(od -c said.txt | head -20)"
  done <<'EOF'
|3|cannot read preset big.json: it is larger than 1 MiB \(2097152 bytes\)||--preset-in big.json
|3|cannot read state file big.state: it is larger than 1 MiB \(2097152 bytes\)||--state-in big.state
nodes|3|cannot read preset zero: it gives more than 1 MiB||--preset-in zero
|3|cannot read preset folder: it is a folder||--preset-in folder
|3|cannot read state file folder: it is a folder||--state-in folder
|3|cannot read state file /proc/self/mem: Input/output error||--state-in /proc/self/mem
|6|many.json:60003: width=x: not a number; width takes a number in %: 60 or 60%||--preset-in many.json
|6|edited.json:3: unknown parameter 'wid\\u0000th' \(ids: mode, .*, out\)|{\n  "values": {\n    "wid\\u0000th": 1\n  }\n}\n|--preset-in edited.json
|6|edited.json:2: unknown program '\\u001B\[31mred' \(programs: .*\)|{\n  "program": "\\u001b[31mred"\n}\n|--preset-in edited.json
|6|edited.json:1: width=5\\u0000%: '\\u0000%' is not a unit width takes; .*|{"values": {"width": "5\\u0000%"}}|--preset-in edited.json
|3|edited.json:1: not valid JSON: a byte that is not UTF-8 in the text "wid\\xFF|{"values": {"wid\xffth": 1}}|--preset-in edited.json
|3|edited.json:1: not valid JSON: a control character in the text "wid\\u0000; write it with a backslash \(\\n, \\u0000\)|{"values": {"wid\x00th": 1}}|--preset-in edited.json
EOF
}

"case_$1"
echo "render.$1 passed"
