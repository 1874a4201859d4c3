#!/usr/bin/env bash
# check-includes-test.sh SOURCE_ROOT WORK_DIR: the include-direction check finds each kind of
# wrong include in a copy of the sources, and passes the sources as they are.
set -u
root="$1"; work="$2"
check="$root/tools/dev/check-includes.py"
rm -rf "$work" && mkdir -p "$work/tree" && cd "$work"
work="$work/tree"
cp -a "$root/src" "$work/src" && cp -a "$root/bench" "$work/bench" && mkdir -p "$work/tools" &&
  cp -a "$root/tools/vrn-publish" "$work/tools/"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

python3 "$check" "$root" > out.txt 2>&1 || { fail "the sources themselves do not pass"; cat out.txt; }

add() { printf '#include "%s"\n' "$2" >> "$work/$1"; }
add src/platform/files.cpp base/log.h                          # platform above itself
add src/platform/posix/files.cpp platform/win32/win32.h        # the other backend
add src/platform/crypto.cpp platform/posix/posix.h             # shared platform file, a backend
add src/base/paths.cpp update/manifest.h                       # base on the engine
add src/base/new_helper.cpp app/startup.h                      # a new base file: its folder says so
add src/update/manifest.cpp app/startup.h                      # engine on the top
add tools/vrn-publish/verify.cpp app/startup.h                 # the tool on the top
add bench/scan_bench.cpp app/headless.h                        # a bench on the top
add bench/hash_bench.cpp ../tools/vrn-publish/zst.h            # a bench on the publisher's own files
add src/app/headless.cpp ../../tools/vrn-publish/zst.h         # the start-up on the publisher
add src/stray.cpp base/log.h                                   # a file in no layer's folder
add src/update/signature.cpp no/such.h                         # nothing of ours
add src/update/scan.cpp install/install_record.h               # the update engine on the installer
add src/game/play.cpp ui/screen.h                              # game launch on the screen
python3 "$check" "$work" > out.txt 2>&1 && fail "the check passed a tree with wrong includes"
for want in \
  "src/platform/files.cpp:.*platform code may not include base code" \
  "src/platform/posix/files.cpp:.*only win32/ files may include win32/ headers" \
  "src/platform/crypto.cpp:.*only posix/ files may include posix/ headers" \
  "src/base/paths.cpp:.*base code may not include engine code" \
  "src/base/new_helper.cpp:.*base code may not include top code" \
  "bench/scan_bench.cpp:.*tool code may not include top code" \
  "src/stray.cpp: belongs to no layer" \
  "src/app/headless.cpp:.*top code may not include tool code" \
  "bench/hash_bench.cpp:.*bench/ may not include another tool.s code" \
  "src/update/manifest.cpp:.*engine code may not include top code" \
  "tools/vrn-publish/verify.cpp:.*tool code may not include top code" \
  "src/update/signature.cpp:.*no/such.h: not found" \
  "src/update/scan.cpp:.*update code may not include install code" \
  "src/game/play.cpp:.*game code may not include ui code" \
  "14 problem(s)"; do
  grep -q -- "$want" out.txt || fail "not reported: $want"
done
[ $failures -eq 0 ] || { sed 's/^/  | /' out.txt; exit 1; }
echo "ok"
