#!/usr/bin/env bash
# run-matrix.sh [--quick] BUILD_FOLDER RECORDER: proves that a power cut at any point of an
# update (downloads, journal, every move of the apply) is finished by the next start of the
# launcher.
#
# Updates between the test publications (BUILD_FOLDER/test-server/root/publications, made by the
# build) run under RECORDER, an LD_PRELOAD recorder of their file operations
# (tools/e2e/powercut/recorder.c, which the build makes into BUILD_FOLDER/powercut/recorder.so);
# tools/e2e/powercut/replay.py builds the game folder as a power cut after each flush would leave it,
# under three models of the file system (worst case, ordered, metadata-only journal); the
# launcher then runs normally on it and must leave the new game exactly, with the new installed
# state and no journal or downloads. tools/e2e/powercut/matrix.py drives it and prints the table (its
# header lists the scenarios).
#
#   bash tools/e2e/powercut/run-matrix.sh --quick build/linux build/linux/powercut/recorder.so
#       (s1 -> s2, worst case everywhere)
#   bash tools/e2e/powercut/run-matrix.sh build/linux build/linux/powercut/recorder.so
#       (three updates, every model)
#
# Uses the fault-injecting test server of BUILD_FOLDER/test-server when it runs, else starts it
# and stops it again. Needs python3. Exit status: 0 when every point converges, 1 when one does
# not, 2 when the setup fails. For each failing point, BUILD_FOLDER/powercut/work/kept holds the
# folder the power cut left.
set -euo pipefail
quick=()
if [ "${1:-}" = "--quick" ]; then quick=(--quick); shift; fi
[ $# -eq 2 ] || { echo "usage: run-matrix.sh [--quick] BUILD_FOLDER RECORDER" >&2; exit 2; }
build="$(cd "$1" 2> /dev/null && pwd)" || { echo "run-matrix.sh: no build folder $1" >&2; exit 2; }
shim="$(realpath -m "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
python=/usr/bin/python3; [ -x "$python" ] || python=python3

[ -x "$build/vrn-launcher" ] || { echo "run-matrix.sh: no $build/vrn-launcher" >&2; exit 2; }
[ -d "$build/test-server/root/publications/s2" ] || {
  echo "run-matrix.sh: no publications in $build/test-server/root (build the tests first)" >&2; exit 2; }
[ -x "$build/tools/vrn-publish/vrn-publish" ] || {
  echo "run-matrix.sh: no $build/tools/vrn-publish/vrn-publish (build the target vrn-publish)" >&2; exit 2; }
[ -f "$shim" ] || { echo "run-matrix.sh: no recorder at $shim (build the tests first)" >&2; exit 2; }

server="$build/test-server"
started=0
if ! { [ -f "$server/port" ] && curl -s -o /dev/null --max-time 5 "http://127.0.0.1:$(cat "$server/port")/"; }; then
  bash "$here/../../servers/fault-server.sh" start "$server" > /dev/null
  started=1
fi
stop_server() { if [ "$started" = 1 ]; then bash "$here/../../servers/fault-server.sh" stop "$server" > /dev/null; fi; }
trap stop_server EXIT

rc=0
"$python" "$here/matrix.py" --build "$build" --publish-tool "$build/tools/vrn-publish/vrn-publish" \
  --shim "$shim" --work "$build/powercut/work" \
  --url "http://127.0.0.1:$(cat "$server/port")/powercut/publications/" "${quick[@]}" || rc=$?
exit $rc
