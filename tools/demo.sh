#!/usr/bin/env bash
# The demo: builds the Linux launcher and the publishing tool, publishes a small game to a local
# update-server folder, verifies the publication, then starts the headless launcher in an
# installed folder and shows its log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/ensure-deps.sh

cmake --preset linux >/dev/null
cmake --build build/linux -j "${VRN_JOBS:-2}"

demo="build/demo"
rm -rf "$demo"
mkdir -p "$demo/game/Data/Maps" "$demo/game/Engine/Binaries" "$demo/server" "$demo/VRN/Joc" "$demo/state"
echo "The Embers of Tavolen, demo build" > "$demo/game/TheEmbersOfTavolen.exe"
head -c 300000 /dev/urandom > "$demo/game/Data/textures.pak"
for i in 1 2 3; do printf 'map %s\n' "$i" > "$demo/game/Data/Maps/harta$i.map"; done
cp "$demo/game/Data/Maps/harta1.map" "$demo/game/Data/Maps/copie.map"   # same content: one download
echo "engine" > "$demo/game/Engine/Binaries/motor.dll"
cp build/linux/vrn-launcher "$demo/VRN/vrn-launcher"

tool=build/linux/tools/vrn-publish/vrn-publish
echo "== publishing version 1.0.0 with the first development key"
"$tool" publish --game "$demo/game" --launcher "$demo/VRN/vrn-launcher" --version 1.0.0 \
  --key keys/development-only/dev-key-1.pem --out "$demo/server" --level 3 \
  --announcement "Bine ați venit în Tavolen!"
echo "== the server folder"
(cd "$demo/server" && ls -l manifest.txt manifest.txt.sig && ls f | head -n 20)
echo "== manifest.txt"
cat "$demo/server/manifest.txt"
echo "== verifying the publication"
"$tool" verify "$demo/server" --pub keys/development-only/dev-key-1.pub.pem --pub keys/development-only/dev-key-2.pub.pem

echo "== starting the launcher in $demo/VRN"
set +e
XDG_STATE_HOME="$PWD/$demo/state" XDG_RUNTIME_DIR="$PWD/$demo/state" \
  "$demo/VRN/vrn-launcher" --sursa "file://$PWD/$demo/server"
code=$?
set -e
echo "== launcher exit code: $code"
echo "== its log ($demo/state/TheEmbersOfTavolen/Launcher/VRN_Launcher.log)"
cat "$demo/state/TheEmbersOfTavolen/Launcher/VRN_Launcher.log"
