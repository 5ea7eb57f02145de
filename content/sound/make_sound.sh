#!/usr/bin/env bash
# Synthesises one of the game's sound effects with sox and encodes it to MP3 with lame.
#
#   make_sound.sh NAME OUT.mp3 [TARGET_RMS_DB]     NAME: button | right | wrong
#
# Every effect is brought to the same RMS level (default -16 dBFS, as `sox OUT.mp3 -n stats` reads
# the MP3) so that no effect is louder than another. sox runs in repeatable mode
# without dither, so the same recipe always gives the same bytes.
set -euo pipefail

usage() { echo "usage: make_sound.sh button|right|wrong OUT.mp3 [TARGET_RMS_DB]" >&2; exit 2; }
[ "${1:-}" = "--help" ] && { echo "usage: make_sound.sh button|right|wrong OUT.mp3 [TARGET_RMS_DB]"; exit 0; }
[ $# -ge 2 ] && [ $# -le 3 ] || usage
name=$1
out=$2
target=${3:--16}
[[ $target =~ ^-[0-9]+(\.[0-9]+)?$ ]] || { echo "make_sound.sh: target '$target' is not a negative dB level" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sx() { sox -R -D -V1 "$@"; }
tone() { sx -n -r 44100 -c 1 -b 16 "$@"; }

case $name in
  button)
    # A soft "tok": a sine falling an octave and a bit within 60 ms, rounded off above 3 kHz.
    tone "$work/raw.wav" synth 0.06 sine 1100:480 fade p 0.001 0.06 0.055 lowpass 3000
    ;;
  right)
    # A rising major arpeggio (C6 E6 G6 C7), 50 ms apart, each note with its octave for shine.
    notes=(1046.5 1318.5 1568 2093)
    parts=()
    for i in 0 1 2 3; do
      f=${notes[$i]}
      len=$(awk "BEGIN { print 0.22 + 0.02 * $i + ($i == 3 ? 0.02 : 0) }")
      tone "$work/n$i.wav" synth "$len" sine "$f" sine mix "$(awk "BEGIN { print 2 * $f }")" \
        fade l 0.003 "$len" "$(awk "BEGIN { print $len - 0.01 }")" pad "$(awk "BEGIN { print 0.05 * $i }")"
      parts+=("$work/n$i.wav")
    done
    sx -m "${parts[@]}" "$work/raw.wav"
    ;;
  wrong)
    # A low buzz: two detuned saws sliding down, a fast tremolo, dark above 1 kHz, 0.3 s.
    tone "$work/raw.wav" synth 0.3 sawtooth 125:95 sawtooth mix 129:98 tremolo 28 45 lowpass 1000 \
      fade t 0.006 0.3 0.09
    ;;
  *)
    echo "make_sound.sh: unknown sound '$name' (button, right or wrong)" >&2
    exit 2
    ;;
esac

level() { sx "$1" -n stats 2>&1 | awk -v key="$2" '$0 ~ key { print $NF }'; }
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }

# Two passes: level the synthesised sound, encode, then correct the gain by what the MP3 reads
# (the encoder's padding counts, as it does for `sox FILE -n stats`) and encode again.
gain=$(calc "$target - ($(level "$work/raw.wav" "RMS lev dB"))")
for pass in 1 2; do
  sx "$work/raw.wav" "$work/level.wav" gain "$gain"
  peak=$(level "$work/level.wav" "Pk lev dB")
  if awk "BEGIN { exit !($peak > -0.5) }"; then
    echo "make_sound.sh: $name would clip at RMS $target dB (peak $peak dB); lower the target" >&2
    exit 1
  fi
  lame --quiet -b 128 -m m "$work/level.wav" "$work/out.mp3"
  [ $pass = 2 ] || gain=$(calc "$gain + $target - ($(level "$work/out.mp3" "RMS lev dB"))")
done
mkdir -p "$(dirname "$out")"
mv "$work/out.mp3" "$out"
