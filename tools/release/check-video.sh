#!/usr/bin/env bash
# Checks with ffprobe that FILE is a background video the launcher plays as it expects: one
# stream only, H.264 video (Main or High profile, yuv420p), 960 x 600, a constant 30 frames per
# second, 480 frames, no B-frames (every frame decoded is I or P and the first one is at time
# 0), and the index (moov) ahead of the media data. Prints one line when all holds; otherwise
# names every fault and exits with 1. The Windows build runs it before linking the launcher.
#   tools/release/check-video.sh resources/background.mp4      (FFPROBE=/path/to/ffprobe to choose one)
set -euo pipefail
file="${1:?usage: check-video.sh FILE.mp4}"
ffprobe="${FFPROBE:-ffprobe}"
name="$(basename "$file")"

command -v "$ffprobe" >/dev/null 2>&1 || { echo "check-video: $ffprobe not found (apt-get install ffmpeg)" >&2; exit 1; }
[ -s "$file" ] || { echo "check-video: $file is missing or empty" >&2; exit 1; }

faults=()
fault() { faults+=("$*"); }

# Stream properties, key=value per line; the first stream's are checked (a second one fails the
# stream count anyway).
if ! streams="$("$ffprobe" -v error -show_entries \
    stream=codec_type,codec_name,profile,width,height,pix_fmt,r_frame_rate,nb_frames,has_b_frames \
    -of default=noprint_wrappers=1 "$file")"; then
  echo "check-video: ffprobe cannot read $file" >&2
  exit 1
fi
declare -A s=()
while IFS='=' read -r key value; do
  [ -n "$key" ] && [ -z "${s[$key]+set}" ] && s[$key]="$value"
done <<<"$streams"
n_streams="$(grep -c '^codec_type=' <<<"$streams" || true)"
n_audio="$(grep -c '^codec_type=audio$' <<<"$streams" || true)"

[ "$n_streams" = 1 ] || fault "$n_streams streams (audio: $n_audio), expected exactly one"
[ "${s[codec_type]:-}" = video ] || fault "stream type '${s[codec_type]:-}', expected video"
[ "${s[codec_name]:-}" = h264 ] || fault "codec '${s[codec_name]:-}', expected h264"
case "${s[profile]:-}" in Main|High) ;; *) fault "profile '${s[profile]:-}', expected Main or High" ;; esac
[ "${s[pix_fmt]:-}" = yuv420p ] || fault "pixel format '${s[pix_fmt]:-}', expected yuv420p"
[ "${s[width]:-}x${s[height]:-}" = 960x600 ] || fault "size ${s[width]:-?}x${s[height]:-?}, expected 960x600"
[ "${s[r_frame_rate]:-}" = 30/1 ] || fault "frame rate ${s[r_frame_rate]:-?}, expected 30/1"
[ "${s[nb_frames]:-}" = 480 ] || fault "${s[nb_frames]:-?} frames in the index, expected 480"
[ "${s[has_b_frames]:-}" = 0 ] || fault "has_b_frames ${s[has_b_frames]:-?}, expected 0"

# Decode every frame: count them, look for B-frames, and check that the timestamps start at 0
# and advance by one equal step (a constant frame rate).
if ! frames="$("$ffprobe" -v error -select_streams v:0 -show_entries frame=pts,pict_type \
    -of compact=print_section=0 "$file")"; then
  fault "ffprobe cannot decode the frames"
  frames=""
fi
read -r n_frames n_b first_pts uneven < <(awk -F'|' '
  /pict_type=/ {
    pts = ""; type = ""
    for (i = 1; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "pts") pts = kv[2]; if (kv[1] == "pict_type") type = kv[2] }
    n++
    if (n == 1) first = pts
    if (type == "B") b++
    if (n == 2) step = pts - prev
    if (n > 2 && pts - prev != step) uneven++
    prev = pts }
  END { print n + 0, b + 0, (n ? first : "none"), uneven + 0 }' <<<"$frames")
[ "$n_frames" = 480 ] || fault "$n_frames frames decoded, expected 480"
[ "$n_b" = 0 ] || fault "$n_b B-frames"
[ "$first_pts" = 0 ] || fault "first frame at timestamp $first_pts, expected 0"
[ "$uneven" = 0 ] || fault "$uneven frames off the constant frame step"

# +faststart: the first of moov and mdat among the top-level boxes must be moov.
first_box="$("$ffprobe" -v trace -show_entries format=nb_streams "$file" 2>&1 \
  | grep -o "type:'\(moov\|mdat\)' parent:'root'" | head -n 1 | cut -d"'" -f2 || true)"
[ "$first_box" = moov ] || fault "the index (moov) is not at the front of the file (first: '${first_box:-none}')"

if [ "${#faults[@]}" -gt 0 ]; then
  for f in "${faults[@]}"; do echo "check-video: $file: $f" >&2; done
  exit 1
fi
echo "check-video: $name: h264 ${s[profile]} ${s[width]}x${s[height]} ${s[pix_fmt]}, 30 fps, 480 frames (I/P only, from 0), index at the front"
