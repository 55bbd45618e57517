#!/usr/bin/env bash
# Makes every sound clip of the game into <out_dir> as mono Ogg Vorbis files named after the clip:
# the calling and countdown voices with espeak-ng, the effects and the two music loops with sox.
# The same script and tools give the same files on every run; files are replaced atomically.
#
# Usage: make_sounds.sh <out_dir>
#   SOUNDS_JOBS=<n>  parallel jobs (default: nproc)
#   SOUNDS_KEEP=1    keep each clip's intermediate files (in the work folder it prints)
set -euo pipefail

# --- The caller. `espeak-ng --voices=en` lists voices; `+name` picks a variant, such as +klatt4 or
# +m3 (`espeak-ng --voices=variant`). Speed in words per minute, pitch 0..99.
VOICE=en-gb-x-rp+klatt4
SPEED=150
PITCH=50
COUNT_PITCH=60 # the countdown sounds a little brighter than the caller

# --- Levels in dBFS. Voices are measured over their speech only, so pauses do not make them louder.
VOICE_RMS=-20
FX_RMS=-20
HOME_MUSIC_RMS=-25
GAME_MUSIC_RMS=-28 # well under the caller, who speaks every 8 s over it
PEAK=-1
# The end check: every clip must keep this much level above HEARD_FROM Hz.
HEARD_FROM=50
HEARD_MIN=-40  # dBFS; the quietest clips are the music at -28
HEARD_LOSS=3   # dB at most lost to the filter, so at most half the energy is offset or rumble

SR=44100        # synthesis rate (sox's pluck needs 44.1 kHz or more); the music stays at it
CLIP_RATE=22050 # voices and effects
QUALITY=4       # Vorbis quality, -1..10

sx() { sox -R "$@"; } # repeatable: noise and dither are seeded the same on every run

# ---------------------------------------------------------------------------------------------
# Clip names

voice_name() { # number -> clip name, b1 .. t90
  local letters=(b i n g o t)
  echo "${letters[$((($1 - 1) / 15))]}$1"
}

effect_names() {
  echo click_sound backbutton cardselection round_sound READY ballnumberclick win5 win2 \
    elffects_of_1 elffects_of_2 pop20 early_sound top_sound midil_sound bott_sound \
    four_cor_sound full_sound music9 adcoin adcoins_of collects_items
  local k
  for k in $(seq 2 11); do echo "power_sound_$k"; done
}

# The long jobs first, so they do not finish last on their own.
all_names() {
  echo first_sound bg
  effect_names
  local n
  for n in $(seq 0 10); do echo "r_$n"; done
  for n in $(seq 1 90); do voice_name "$n"; done
}

# ---------------------------------------------------------------------------------------------
# Building blocks. Intermediate files are .sox (32-bit) at $SR; $w is the job's own folder.

# Prints "<rms> <peak>" in dB. With "speech", the RMS leaves out the pauses.
levels() {
  local f=$1 rms pk
  if [ "${2:-}" = speech ]; then
    rms=$(sx "$f" -n silence 1 0.01 1% -1 0.05 1% stats 2>&1 | awk '/^RMS lev dB/{print $4}')
  else
    rms=$(sx "$f" -n stats 2>&1 | awk '/^RMS lev dB/{print $4}')
  fi
  pk=$(sx "$f" -n stats 2>&1 | awk '/^Pk lev dB/{print $4}')
  if [ -z "$rms" ] || [ -z "$pk" ]; then
    echo "make_sounds: cannot measure $f" >&2
    return 1
  fi
  echo "$rms $pk"
}

# finish NAME SRC TARGET_RMS RATE [speech]: brings SRC to the target loudness without letting a
# peak pass $PEAK, and writes NAME.ogg into the output folder.
finish() {
  local name=$1 src=$2 target=$3 rate=$4 lv rms pk gain
  lv=$(levels "$src" "${5:-}")
  read -r rms pk <<<"$lv"
  gain=$(awk -v t="$target" -v r="$rms" -v p="$pk" -v m="$PEAK" \
    'BEGIN { g = t - r; if (p + g > m) g = m - p; printf "%.2f", g }')
  sx "$src" -C "$QUALITY" "$out/.$name.part.ogg" gain "$gain" rate "$rate"
  mv -f "$out/.$name.part.ogg" "$out/$name.ogg"
}

# tones OUT TYPE LEN ATTACK RELEASE "START:NOTE ..." [effects...]: held notes of one wave shape,
# each LEN long with soft edges, starting at its START (seconds, or samples with an s).
tones() {
  local dst=$1 type=$2 len=$3 atk=$4 rel=$5 list=$6 e
  shift 6
  local waves=() starts=()
  for e in $list; do
    waves+=("$type" "${e#*:}")
    starts+=("${e%%:*}")
  done
  sx -r "$SR" -c "${#starts[@]}" -n -c 1 "$dst" synth "$len" "${waves[@]}" \
    fade h "$atk" "$len" "$rel" delay "${starts[@]}" remix - gain -6 "$@" gain -n -3
}

# bells OUT TYPE LEN DECAY "START:NOTE ..." [effects...]: struck notes that die away exponentially
# (100 dB over DECAY seconds), cut at LEN.
bells() {
  local dst=$1 type=$2 len=$3 decay=$4 list=$5 e
  shift 5
  local waves=() starts=()
  for e in $list; do
    waves+=("$type" "${e#*:}")
    starts+=("${e%%:*}")
  done
  sx -r "$SR" -c "${#starts[@]}" -n -c 1 "$dst" synth "$decay" "${waves[@]}" \
    fade l 0 "$decay" "$decay" trim 0 "$len" fade h 0 "$len" 0.02 \
    delay "${starts[@]}" remix - gain -6 "$@" gain -n -3
}

# place OUT LEN_SAMPLES "START_SAMPLES:FILE:VOLUME ..." [effects...]: lays files on one track of
# exactly LEN samples.
place() {
  local dst=$1 len=$2 list=$3 e rest total
  shift 3
  local files=() starts=() weights=() i=0
  total=$(for e in $list; do echo "${e##*:}"; done | awk '{t += $1} END {print t}')
  for e in $list; do
    rest=${e#*:}
    starts+=("${e%%:*}s")
    files+=("${rest%:*}")
    i=$((i + 1))
    weights+=("${i}v$(awk -v v="${e##*:}" -v t="$total" 'BEGIN{print v / t}')")
  done
  local IFS=,
  sx -M "${files[@]}" -c 1 "$w/placed.sox" delay "${starts[@]}" remix "${weights[*]}" "$@"
  fit "$w/placed.sox" "$dst" "$len"
}

# fit IN OUT LEN_SAMPLES: pads or cuts to exactly LEN samples.
fit() {
  local n
  n=$(soxi -s "$1")
  if [ "$n" -lt "$3" ]; then
    sx "$1" "$2" pad 0 "$(($3 - n))s"
  elif [ "$n" -gt "$3" ]; then
    sx "$1" "$2" trim 0 "$3s"
  else
    cp "$1" "$2"
  fi
}

# mix OUT "FILE:VOLUME ..." [effects...]: the volumes are relative; they are scaled to add up to 1.
mix() {
  local dst=$1 list=$2 e total
  shift 2
  local args=()
  total=$(for e in $list; do echo "${e##*:}"; done | awk '{t += $1} END {print t}')
  for e in $list; do
    args+=(-v "$(awk -v v="${e##*:}" -v t="$total" 'BEGIN{print v / t}')" "${e%:*}")
  done
  if [ "${#args[@]}" -eq 2 ]; then
    sx "${args[@]}" "$dst" "$@"
  else
    sx -m "${args[@]}" "$dst" "$@"
  fi
}

# wrap IN OUT LEN_SAMPLES: folds whatever rings on past LEN back onto the start, so the clip
# repeats without a seam.
wrap() {
  local src=$1 dst=$2 len=$3
  fit "$src" "$w/head.sox" "$len"
  if [ "$(soxi -s "$src")" -gt "$len" ]; then
    sx "$src" "$w/tail.sox" trim "${len}s"
    sx -m -v 1 "$w/head.sox" -v 1 "$w/tail.sox" "$dst"
  else
    mv "$w/head.sox" "$dst"
  fi
}

# ---------------------------------------------------------------------------------------------
# Voices

speak() { # speak OUT PITCH TEXT: the caller's voice, trimmed, evened out and softly faded
  espeak-ng -v "$VOICE" -s "$SPEED" -p "$2" -w "$w/raw.wav" "$3"
  sx "$w/raw.wav" "$w/trimmed.sox" silence 1 0.01 0.5% reverse silence 1 0.02 0.5% reverse
  sx "$w/trimmed.sox" "$1" gain -6 rate "$SR" highpass 80 \
    compand 0.005,0.15 6:-50,-50,-30,-22,-10,-8,0,-4 -2 -90 0.005 \
    reverb 15 60 30 100 0 -9 pad 0 0.12 reverse fade q 0.1 reverse fade q 0.006
}

calling_text() { # tambola style: "2 and 7, 27"; a single figure is "Single number, 7"
  if [ "$1" -lt 10 ]; then
    echo "Single number, $1"
  else
    echo "$(($1 / 10)) and $(($1 % 10)), $1"
  fi
}

make_voice() {
  speak "$w/v.sox" "$PITCH" "$(calling_text "$2")"
  finish "$1" "$w/v.sox" "$VOICE_RMS" "$CLIP_RATE" speech
}

# The count ends on "zero": the ready voice follows at the round's start, so a "Go!" here would
# come before "Ready!".
make_countdown() {
  speak "$w/v.sox" "$COUNT_PITCH" "$2"
  finish "$1" "$w/v.sox" "$VOICE_RMS" "$CLIP_RATE" speech
}

# ---------------------------------------------------------------------------------------------
# Effects: each writes $w/fx.sox, which make_effect finishes.

fx_click_sound() {
  sx -r "$SR" -c 2 -n -c 1 "$w/fx.sox" synth 0.035 sine 2200/900 sine 4400/1800 \
    fade h 0.001 0.035 0.03 remix 1v1,2v0.25
}

fx_backbutton() { # two falling blips
  tones "$w/fx.sox" triangle 0.09 0.002 0.07 "0:A5 0.085:E5" lowpass 5000
}

fx_cardselection() { # a bright plucked pair
  tones "$w/fx.sox" pluck 0.45 0 0.15 "0:G5 0:D6 0.07:G6" echo 0.8 0.7 70 0.2
}

fx_round_sound() { # a soft whoosh into a two-note chime
  sx -r "$SR" -n -c 1 "$w/whoosh.sox" synth 0.5 pinknoise fade h 0.35 0.5 0.15 \
    gain -6 lowpass 2500 highpass 300
  bells "$w/chime.sox" sine 0.9 2.5 "0.3:E5 0.3:E6 0.5:B5 0.5:B6"
  mix "$w/fx.sox" "$w/whoosh.sox:0.25 $w/chime.sox:0.9"
}

# It plays 0.4 s after the countdown's "zero" starts: the chime rises first, and the word waits
# until "zero" has been said.
fx_READY() { # a rising chime, then "Ready!" over it
  speak "$w/voice.sox" "$COUNT_PITCH" "Ready!"
  sx "$w/voice.sox" "$w/late.sox" pad 0.2
  bells "$w/chime.sox" sine 0.7 2 "0:C5 0.07:E5 0.14:G5 0.21:C6 0.21:E6"
  mix "$w/fx.sox" "$w/late.sox:0.9 $w/chime.sox:0.35"
}

fx_ballnumberclick() { # a wooden tap
  sx -r "$SR" -c 2 -n -c 1 "$w/fx.sox" synth 0.08 sine 900/380 whitenoise \
    fade h 0.001 0.08 0.075 remix 1v1,2v0.06 gain -6 lowpass 4000
}

fx_win5() { # a twinkling rise
  sx -r "$SR" -c 2 -n -c 1 "$w/fx.sox" synth 0.28 sine 900/2600 sine 1800/5200 \
    fade h 0.005 0.28 0.12 remix 1v1,2v0.3 tremolo 28 40
}

fx_win2() { # a sparkling arpeggio
  bells "$w/fx.sox" sine 0.6 1.6 "0:C6 0.06:E6 0.12:G6 0.18:C7 0.18:G7" echo 0.8 0.6 90 0.3
}

fx_elffects_of_1() { # three coin clinks
  bells "$w/fx.sox" square 0.35 1.2 "0:B5 0.06:E6 0.12:B6" lowpass 6000 echo 0.8 0.5 60 0.25
}

fx_elffects_of_2() { # a low thump, then a shimmering chord run
  sx -r "$SR" -n -c 1 "$w/thump.sox" synth 0.4 sine 160/45 fade h 0.002 0.4 0.35
  bells "$w/run.sox" triangle 1.0 2.5 "0.05:C5 0.11:E5 0.17:G5 0.23:C6 0.29:E6 0.35:G6 0.35:C7" \
    tremolo 7 30
  mix "$w/fx.sox" "$w/thump.sox:0.6 $w/run.sox:0.8"
}

fx_pop20() { # a pop and a ding
  sx -r "$SR" -n -c 1 "$w/pop.sox" synth 0.07 sine 300/1500 fade h 0.001 0.07 0.05
  bells "$w/ding.sox" sine 0.5 1.5 "0.05:A6 0.05:E7"
  mix "$w/fx.sox" "$w/pop.sox:0.8 $w/ding.sox:0.6"
}

# Ten power-ups, each with a sound of its own. A downward exponential sweep (F1/F2 with F1 > F2)
# of any wave but a sine comes out of sox as a constant, so falling zaps sweep up and reverse.
fx_power_sound_2() { # gem find: crystal sparkle
  bells "$w/fx.sox" sine 0.55 1.4 "0:E6 0.05:G#6 0.1:B6 0.15:E7 0.2:G#7" echo 0.8 0.6 45 0.3
}
fx_power_sound_3() { # chips find: coin, then coin again higher
  bells "$w/fx.sox" square 0.5 1.0 "0:E6 0.08:A6 0.2:E6 0.28:A6" lowpass 5000
}
fx_power_sound_4() { # treasure: a lid creaks up, a chord shines
  sx -r "$SR" -n -c 1 "$w/up.sox" synth 0.3 sawtooth 120/480 fade h 0.01 0.3 0.1 \
    gain -6 lowpass 1200
  bells "$w/chord.sox" triangle 0.9 2.2 "0.25:C5 0.25:E5 0.25:G5 0.25:C6" tremolo 9 40
  mix "$w/fx.sox" "$w/up.sox:0.5 $w/chord.sox:0.8"
}
fx_power_sound_5() { # single remove: a falling zap
  sx -r "$SR" -n -c 1 "$w/fx.sox" synth 0.28 square 150/1800 reverse fade h 0.002 0.28 0.1 \
    gain -6 lowpass 4000
}
fx_power_sound_6() { # princess: a harp sweep
  tones "$w/fx.sox" pluck 0.6 0 0.2 \
    "0:C5 0.04:D5 0.08:E5 0.12:G5 0.16:A5 0.2:C6 0.24:D6 0.28:E6 0.32:G6" echo 0.8 0.6 80 0.2
}
fx_power_sound_7() { # extra claim: ding-dong upwards
  bells "$w/fx.sox" triangle 0.8 2.0 "0:G5 0.18:D6 0.18:D7"
}
fx_power_sound_8() { # double win: two bright chord hits
  tones "$w/fx.sox" sawtooth 0.14 0.004 0.1 "0:C5 0:E5 0:G5 0.16:E5 0.16:G5 0.16:C6" lowpass 3500
}
fx_power_sound_9() { # double remove: two falling zaps
  sx -r "$SR" -c 2 -n -c 1 "$w/fx.sox" synth 0.18 square 220/2200 square 160/1600 reverse \
    fade h 0.002 0.18 0.06 delay 0 0.16 remix - gain -6 lowpass 4000
}
fx_power_sound_10() { # instant line: a laser sweep across
  sx -r "$SR" -n -c 1 "$w/fx.sox" synth 0.4 sawtooth 200/3500 fade h 0.005 0.4 0.12 \
    gain -6 lowpass 5000 phaser 0.8 0.74 3 0.4 0.5 -t
}
fx_power_sound_11() { # extra chips: a cascade of coins
  bells "$w/fx.sox" square 0.3 0.8 \
    "0:B6 0.05:G6 0.1:A6 0.15:E6 0.2:F#6 0.25:D6 0.3:E6 0.35:B5" lowpass 5000
}

# Prize fanfares: bright brass (filtered sawtooth) phrases, each its own tune.
brass() { # brass OUT LEN "START:NOTE ..." [effects]
  local dst=$1
  shift
  tones "$dst" sawtooth "$1" 0.02 "$(awk -v l="$1" 'BEGIN{print l / 3}')" "$2" \
    lowpass 2800 "${@:3}"
}

fx_early_sound() { # ta-daa
  brass "$w/a.sox" 0.14 "0:G4 0:D5"
  brass "$w/b.sox" 0.6 "0.16:C5 0.16:E5 0.16:G5"
  mix "$w/fx.sox" "$w/a.sox:0.5 $w/b.sox:0.7" reverb 30
}
fx_top_sound() { # a climb to the top
  brass "$w/a.sox" 0.12 "0:C5 0.13:E5 0.26:G5"
  brass "$w/b.sox" 0.65 "0.39:C6 0.39:G5 0.39:E5"
  mix "$w/fx.sox" "$w/a.sox:0.5 $w/b.sox:0.7" reverb 30
}
fx_midil_sound() { # ta-ta-taa in D
  brass "$w/a.sox" 0.1 "0:A4 0.12:A4"
  brass "$w/b.sox" 0.6 "0.24:D5 0.24:F#5 0.24:A5"
  mix "$w/fx.sox" "$w/a.sox:0.5 $w/b.sox:0.7" reverb 30
}
fx_bott_sound() { # a drop to the bottom and back up, in A
  brass "$w/a.sox" 0.12 "0:E5 0.13:C#5 0.26:A4"
  brass "$w/b.sox" 0.6 "0.39:A4 0.39:C#5 0.39:E5 0.39:A5"
  mix "$w/fx.sox" "$w/a.sox:0.5 $w/b.sox:0.7" reverb 30
}
fx_four_cor_sound() { # four quick corners, then a chord
  brass "$w/a.sox" 0.09 "0:G5 0.1:C6 0.2:G5 0.3:C6"
  brass "$w/b.sox" 0.6 "0.42:F5 0.42:A5 0.42:C6"
  bells "$w/c.sox" sine 0.6 1.5 "0:G6 0.1:C7 0.2:G6 0.3:C7"
  mix "$w/fx.sox" "$w/a.sox:0.45 $w/b.sox:0.65 $w/c.sox:0.2" reverb 30
}
fx_full_sound() { # the grand one: a drum roll, a rising call, a full chord and a cymbal
  sx -r "$SR" -n -c 1 "$w/roll.sox" synth 0.7 brownnoise synth 0.7 square amod 24 \
    fade t 0.6 0.7 0.05 gain -6 lowpass 1800
  brass "$w/call.sox" 0.13 "0.7:G4 0.84:C5 0.98:E5"
  brass "$w/hold.sox" 1.5 "1.12:C4 1.12:G4 1.12:C5 1.12:E5 1.12:G5 1.12:C6" tremolo 5 15
  sx -r "$SR" -n -c 1 "$w/cym.sox" synth 2.0 whitenoise fade l 0 2.0 2.0 \
    gain -6 highpass 5000 pad 1.12
  bells "$w/spark.sox" sine 1.6 3 "1.12:C7 1.2:E7 1.28:G7 1.36:C8"
  mix "$w/fx.sox" "$w/roll.sox:0.35 $w/call.sox:0.5 $w/hold.sox:0.7 $w/cym.sox:0.15 \
    $w/spark.sox:0.15" reverb 35 pad 0 0.3 reverse fade h 0.4 reverse
}

fx_music9() { # results jingle: a cheerful tune over plucked chords
  bells "$w/tune.sox" triangle 0.4 1.2 \
    "0:C5 0.2:E5 0.4:G5 0.6:A5 0.8:G5 1.0:E5 1.2:F5 1.4:D5 1.6:B4 1.8:G5"
  bells "$w/end.sox" triangle 1.2 2.5 "2.0:C6 2.0:G5 2.0:E5"
  tones "$w/chords.sox" pluck 0.5 0 0.2 "0:C4 0:E4 0:G4 0.8:C4 0.8:E4 0.8:G4 \
    1.2:B3 1.2:D4 1.2:G4 1.6:B3 1.6:D4 1.6:F4 2.0:C4 2.0:E4 2.0:G4 2.0:C5"
  sx -r "$SR" -n -c 1 "$w/bass.sox" synth 0.35 triangle C3 fade h 0.005 0.35 0.2 \
    pad 0 0.05 repeat 4 lowpass 900
  mix "$w/fx.sox" "$w/tune.sox:0.6 $w/end.sox:0.6 $w/chords.sox:0.5 $w/bass.sox:0.3" reverb 25
}

fx_adcoin() { # cha-ching
  sx -r "$SR" -n -c 1 "$w/ch.sox" synth 0.06 whitenoise fade h 0.001 0.06 0.05 \
    gain -6 highpass 4000
  bells "$w/ring.sox" sine 0.45 1.2 "0.05:C7 0.05:E7 0.11:G7"
  mix "$w/fx.sox" "$w/ch.sox:0.3 $w/ring.sox:0.8"
}

fx_adcoins_of() { # a short metallic tick
  bells "$w/fx.sox" sine 0.09 0.4 "0:3100 0:4350 0:6200"
}

fx_collects_items() { # a plucked rise with a sparkle on top
  tones "$w/run.sox" pluck 0.45 0 0.15 "0:G4 0.06:C5 0.12:E5 0.18:G5 0.24:C6"
  bells "$w/spark.sox" sine 0.5 1.2 "0.3:E7 0.36:G7"
  mix "$w/fx.sox" "$w/run.sox:0.8 $w/spark.sox:0.3" echo 0.8 0.6 70 0.2
}

make_effect() {
  "fx_$1"
  finish "$1" "$w/fx.sox" "$FX_RMS" "$CLIP_RATE"
}

# ---------------------------------------------------------------------------------------------
# Music loops: chords by the bar, every note placed by sample so the loop is exact.

# chord_tones CHORD: the three notes of a chord name around middle C.
chord_tones() {
  case $1 in
    C) echo C4 E4 G4 ;;
    Dm) echo D4 F4 A4 ;;
    D) echo F#3 A3 D4 ;;
    Em) echo B3 E4 G4 ;;
    F) echo C4 F4 A4 ;;
    G) echo B3 D4 G4 ;;
    Am) echo C4 E4 A4 ;;
    Bm) echo F#3 B3 D4 ;;
  esac
}
chord_root() {
  case $1 in
    C) echo C3 ;; Dm | D) echo D3 ;; Em) echo E3 ;; F) echo F2 ;; G) echo G2 ;;
    Am) echo A2 ;; Bm) echo B2 ;;
  esac
}
semis() { # NOTE -> semitones from A4
  local name=${1%[0-9]} oct=${1##*[!0-9]} base
  case $name in
    C) base=-9 ;; C# | Db) base=-8 ;; D) base=-7 ;; D# | Eb) base=-6 ;; E) base=-5 ;;
    F) base=-4 ;; F# | Gb) base=-3 ;; G) base=-2 ;; G# | Ab) base=-1 ;; A) base=0 ;;
    A# | Bb) base=1 ;; B) base=2 ;;
    *)
      echo "make_sounds: unknown note $1" >&2
      return 1
      ;;
  esac
  echo $((base + (oct - 4) * 12))
}

music_home() { # calm: 90 bpm, 12 bars, pads, a plucked arpeggio, a few bells, a soft pulse
  local beat=29400 bars=(C G Am F C Em F G Am F Dm G) # 90 bpm at 44.1 kHz
  local bar=$((beat * 4)) eighth=$((beat / 2)) len=$((beat * 4 * 12))
  local pad="" arp="" bass="" bell="" i b k root notes
  local melody=(E5 D5 D5 B4 C5 E5 A4 C5 G5 E5 G5 B4 A4 C5 D5 B4 E5 C5 A4 C5 F5 D5 D5 B4)
  for i in "${!bars[@]}"; do
    b=$((i * bar))
    read -ra notes <<<"$(chord_tones "${bars[$i]}")"
    for k in "${notes[@]}"; do pad+=" ${b}s:$k"; done
    root=$(chord_root "${bars[$i]}")
    bass+=" ${b}s:$root $((b + 2 * beat))s:$root"
    # eighths on the chord an octave up, the fourth one reaching up another octave
    local up=() steps=(0 1 2 3 2 1 2 1)
    for k in "${notes[@]}"; do up+=("%$(($(semis "$k") + 12))"); done
    up+=("%$(($(semis "${notes[0]}") + 24))")
    for k in "${!steps[@]}"; do arp+=" $((b + k * eighth))s:${up[${steps[$k]}]}"; done
    bell+=" ${b}s:${melody[$((i * 2))]} $((b + 2 * beat))s:${melody[$((i * 2 + 1))]}"
  done
  tones "$w/pad.sox" triangle 3.4 0.5 1.2 "$pad" lowpass 1600 chorus 0.7 0.9 55 0.4 0.25 2 -t \
    gain -n -6
  tones "$w/arp.sox" pluck 0.9 0 0.3 "$arp" lowpass 3500 gain -n -6
  tones "$w/bass.sox" sine 1.2 0.02 0.5 "$bass" gain -n -6
  bells "$w/bell.sox" sine 1.6 4 "$bell" reverb 50 gain -n -6

  # the pulse: a soft kick on 1 and 3, a shaker on the off-beats
  sx -r "$SR" -n -c 1 "$w/kick.sox" synth 0.3 sine 100/45 fade h 0.002 0.3 0.25
  sx -r "$SR" -n -c 1 "$w/shake.sox" synth 0.07 whitenoise fade h 0.01 0.07 0.06 \
    gain -6 highpass 6000
  place "$w/pulse1.sox" $((beat * 2)) "0:$w/kick.sox:1 ${eighth}:$w/shake.sox:0.3 \
    $((eighth * 3)):$w/shake.sox:0.2"
  sx "$w/pulse1.sox" "$w/pulse.sox" repeat $((len / (beat * 2) - 1)) gain -n -6

  mix "$w/all.sox" "$w/pad.sox:0.3 $w/arp.sox:0.25 $w/bass.sox:0.2 $w/bell.sox:0.1 \
    $w/pulse.sox:0.12" reverb 30
  wrap "$w/all.sox" "$w/loop.sox" "$len"
  finish first_sound "$w/loop.sox" "$HOME_MUSIC_RMS" "$SR"
}

music_game() { # light and lively: 126 bpm, 16 bars, bouncing bass, off-beat plucks, a tight beat
  local beat=21000 bars=(G D Em C G D C D Em C G D Am C D D) # 126 bpm at 44.1 kHz
  local bar=$((beat * 4)) eighth=$((beat / 2)) len=$((beat * 4 * 16))
  local stabs="" bass="" i b k n root notes
  for i in "${!bars[@]}"; do
    b=$((i * bar))
    read -ra notes <<<"$(chord_tones "${bars[$i]}")"
    root=$(semis "$(chord_root "${bars[$i]}")")
    # root, fifth, octave, fifth
    bass+=" ${b}s:%$root $((b + beat))s:%$((root + 7)) $((b + 2 * beat))s:%$((root + 12))"
    bass+=" $((b + 3 * beat))s:%$((root + 7))"
    for k in 0 1 2 3; do # off-beats, an octave up
      for n in "${notes[@]}"; do
        stabs+=" $((b + k * beat + eighth))s:%$(($(semis "$n") + 12))"
      done
    done
  done
  tones "$w/stabs.sox" pluck 0.22 0 0.08 "$stabs" highpass 300 gain -n -6
  tones "$w/bass.sox" triangle 0.3 0.01 0.12 "$bass" lowpass 1000 gain -n -6

  sx -r "$SR" -n -c 1 "$w/kick.sox" synth 0.2 sine 130/50 fade h 0.001 0.2 0.16
  sx -r "$SR" -n -c 1 "$w/clap.sox" synth 0.12 whitenoise fade h 0.002 0.12 0.11 \
    gain -6 bandpass 1600 1.2q
  sx -r "$SR" -n -c 1 "$w/hat.sox" synth 0.035 whitenoise fade h 0.001 0.035 0.03 \
    gain -6 highpass 7500
  local hits="0:$w/kick.sox:1 $((4 * eighth)):$w/kick.sox:0.9 \
    $((2 * eighth)):$w/clap.sox:0.5 $((6 * eighth)):$w/clap.sox:0.5"
  for k in 0 2 4 6; do hits+=" $((k * eighth)):$w/hat.sox:0.18"; done
  for k in 1 3 5 7; do hits+=" $((k * eighth)):$w/hat.sox:0.35"; done
  place "$w/beat1.sox" "$bar" "$hits"
  sx "$w/beat1.sox" "$w/beat.sox" repeat $((len / bar - 1)) gain -n -6

  mix "$w/all.sox" "$w/stabs.sox:0.3 $w/bass.sox:0.3 $w/beat.sox:0.22" reverb 20
  wrap "$w/all.sox" "$w/loop.sox" "$len"
  finish bg "$w/loop.sox" "$GAME_MUSIC_RMS" "$SR"
}

# ---------------------------------------------------------------------------------------------
# One job: makes one clip. Called by xargs from the main part below.

make_one() {
  local name=$1
  w="$work/$name"
  mkdir -p "$w"
  case $name in
    first_sound) music_home ;;
    bg) music_game ;;
    r_*) make_countdown "$name" "${name#r_}" ;;
    [bingot][0-9]*) make_voice "$name" "${name:1}" ;;
    *) make_effect "$name" ;;
  esac
  [ -n "${SOUNDS_KEEP:-}" ] || rm -rf "$w"
}

if [ "${1:-}" = --job ]; then
  out=$2 work=$3 job=$4
  set -E
  trap 'echo "make_sounds: making $job failed" >&2' ERR
  make_one "$job"
  exit 0
fi

# ---------------------------------------------------------------------------------------------
# Main

[ $# -eq 1 ] || {
  echo "usage: $0 <out_dir>" >&2
  exit 2
}
for tool in sox soxi espeak-ng xargs awk mktemp nproc; do
  command -v "$tool" >/dev/null || {
    echo "make_sounds: $tool is missing (install the Debian packages sox and espeak-ng)" >&2
    exit 1
  }
done
# espeak-ng falls back to its default quietly, so a missing voice or variant is caught here.
espeak-ng --voices=en | awk '{print $2}' | grep -qx "${VOICE%%+*}" || {
  echo "make_sounds: espeak-ng has no voice ${VOICE%%+*}" >&2
  exit 1
}
if [ "$VOICE" != "${VOICE#*+}" ]; then
  espeak-ng --voices=variant | awk '{print $5}' | grep -qx "!v/${VOICE#*+}" || {
    echo "make_sounds: espeak-ng has no variant ${VOICE#*+}" >&2
    exit 1
  }
fi

out=$1
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
[ -n "${SOUNDS_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

sx -n -r "$CLIP_RATE" -c 1 "$work/probe.ogg" synth 0.05 sine 440 2>/dev/null || {
  echo "make_sounds: this sox cannot write Ogg Vorbis (install libsox-fmt-base)" >&2
  exit 1
}

[ -z "${SOUNDS_KEEP:-}" ] || echo "make_sounds: keeping the intermediate files in $work"
all_names | tr ' ' '\n' | grep . |
  xargs -P "${SOUNDS_JOBS:-$(nproc)}" -n 1 bash "${BASH_SOURCE[0]}" --job "$out" "$work" || {
  echo "make_sounds: some clips could not be made (see above)" >&2
  exit 1
}

# Every clip must be there, mono, of a sensible length and audible.
check() { # check NAME MIN_SECONDS MAX_SECONDS
  local f="$out/$1.ogg" d rms heard
  if [ ! -s "$f" ]; then
    echo "make_sounds: $1.ogg is missing or empty" >&2
    return 1
  fi
  d=$(soxi -D "$f")
  if [ "$(soxi -c "$f")" -ne 1 ] ||
    ! awk -v d="$d" -v a="$2" -v b="$3" 'BEGIN { exit !(d >= a && d <= b) }'; then
    echo "make_sounds: $1.ogg is $(soxi -c "$f") channel(s), ${d}s (want mono, $2..$3 s)" >&2
    return 1
  fi
  # A steady offset counts in the RMS but is not heard: the level that counts is the one left
  # after a high-pass filter. Every good clip loses well under 1 dB to it.
  rms=$(sx "$f" -n stats 2>&1 | awk '/^RMS lev dB/{print $4}')
  heard=$(sx "$f" -n highpass "$HEARD_FROM" stats 2>&1 | awk '/^RMS lev dB/{print $4}')
  if ! awk -v r="$rms" -v h="$heard" -v floor="$HEARD_MIN" -v loss="$HEARD_LOSS" \
    'BEGIN { exit !(h ~ /^-?[0-9.]+$/ && h + 0 >= floor && h + 0 >= r - loss) }'; then
    echo "make_sounds: $1.ogg is silent or mostly offset: ${heard:-?} dBFS above" \
      "$HEARD_FROM Hz, ${rms:-?} dBFS in all" \
      "(want at least $HEARD_MIN, and within $HEARD_LOSS dB)" >&2
    return 1
  fi
}
bad=0
for n in $(seq 1 90); do check "$(voice_name "$n")" 0.6 2.6 || bad=1; done
for n in $(seq 0 10); do check "r_$n" 0.2 1.5 || bad=1; done
for n in $(effect_names); do check "$n" 0.03 4 || bad=1; done
for n in first_sound bg; do check "$n" 20 40 || bad=1; done
[ "$bad" -eq 0 ] || exit 1
echo "make_sounds: $(all_names | wc -w) clips in $out"
