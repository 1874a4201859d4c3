#!/usr/bin/env bash
# check-video-test.sh SOURCE_ROOT WORK_DIR: the background-video check passes the committed video
# and a well-made stand-in, and rejects each kind of wrong video with the fault named.
set -u
root="$1"; work="$2"
check="$root/tools/release/check-video.sh"
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A plain test pattern encoded the way the real video is; the variants below each break one rule.
src=(-f lavfi -i "testsrc2=size=960x600:rate=30,format=yuv420p")
x264=(-c:v libx264 -preset veryfast -profile:v high -bf 0)
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@" || fail "ffmpeg could not make a fixture: $*"; }
ff "${src[@]}" -frames:v 480 "${x264[@]}" -movflags +faststart good.mp4

bash "$check" "$root/resources/background.mp4" > out.txt 2>&1 || { fail "the committed video does not pass"; cat out.txt; }
bash "$check" good.mp4 > out.txt 2>&1 || { fail "the stand-in video does not pass"; cat out.txt; }

ff "${src[@]}" -frames:v 480 -c:v libx264 -preset veryfast -profile:v high -bf 2 -movflags +faststart bframes.mp4
ff -i good.mp4 -f lavfi -i "anullsrc=r=48000:cl=stereo" -map 0:v -map 1:a -c:v copy -c:a aac -shortest \
   -movflags +faststart sound.mp4
ff -i good.mp4 -c copy -frames:v 479 -movflags +faststart short.mp4
ff -f lavfi -i "testsrc2=size=960x600:rate=25,format=yuv420p" -frames:v 480 "${x264[@]}" -movflags +faststart rate25.mp4
ff -f lavfi -i "testsrc2=size=800x500:rate=30,format=yuv420p" -frames:v 480 "${x264[@]}" -movflags +faststart small.mp4
ff "${src[@]}" -frames:v 480 -c:v mpeg4 -movflags +faststart mpeg4.mp4
ff "${src[@]}" -frames:v 480 "${x264[@]}" -pix_fmt yuv444p -profile:v high444 -movflags +faststart yuv444.mp4
ff -i good.mp4 -c copy indexlast.mp4
# One frame half a step late: the rate is no longer constant.
ff -i good.mp4 -c copy -bsf:v "setts=ts=if(eq(N\,100)\,TS+256\,TS)" -movflags +faststart uneven.mp4
# Everything a frame late: the first frame is no longer at time 0.
ff -i good.mp4 -c copy -bsf:v "setts=ts=TS+512" -movflags +faststart late.mp4
: > empty.mp4

while IFS='|' read -r file want; do
  if bash "$check" "$file" > out.txt 2>&1; then
    fail "$file passed"
  elif ! grep -q -- "$want" out.txt; then
    fail "$file: not reported: $want"; sed 's/^/  | /' out.txt
  fi
done <<'CASES'
bframes.mp4|B-frames
sound.mp4|2 streams (audio: 1), expected exactly one
short.mp4|479 frames decoded, expected 480
rate25.mp4|frame rate 25/1, expected 30/1
small.mp4|size 800x500, expected 960x600
mpeg4.mp4|codec 'mpeg4', expected h264
yuv444.mp4|pixel format 'yuv444p', expected yuv420p
indexlast.mp4|the index (moov) is not at the front
uneven.mp4|off the constant frame step
late.mp4|first frame at timestamp [1-9][0-9]*, expected 0
empty.mp4|is missing or empty
missing.mp4|is missing or empty
CASES
[ $failures -eq 0 ] || exit 1
echo "ok"
