#!/usr/bin/env bash
# The demo: builds the Linux launcher and the publishing tool, publishes a small game to a local
# update-server folder served by nginx on 127.0.0.1, verifies the publication, lets the headless
# launcher install the game in a folder that holds only the launcher, then publishes version
# 1.1.0 (one file changed, one added, one dropped) and lets the launcher bring the game up to date.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/ensure-deps.sh

cmake --preset linux >/dev/null
cmake --build build/linux -j "${VRN_JOBS:-2}"

demo="build/demo"
rm -rf "$demo"
mkdir -p "$demo/game/Data/Maps" "$demo/game/Engine/Binaries" "$demo/server" "$demo/VRN" "$demo/state"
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

bash tools/nginx-test.sh start "$demo/nginx" "$PWD/$demo/server" >/dev/null
trap 'bash tools/nginx-test.sh stop "$PWD/$demo/nginx" >/dev/null 2>&1 || true' EXIT
source="http://127.0.0.1:$(cat "$demo/nginx/port")/"
echo "== the update server: nginx at $source"

launch() {
  set +e
  XDG_STATE_HOME="$PWD/$demo/state" XDG_RUNTIME_DIR="$PWD/$demo/state" XDG_CONFIG_HOME="$PWD/$demo/state" \
    "$demo/VRN/vrn-launcher" --sursa "$source"
  code=$?
  set -e
  echo "== launcher exit code: $code"
  [ "$code" = 0 ] || exit "$code"
}

echo "== first start in $demo/VRN (only the launcher there): it installs the game"
launch
(cd "$demo/VRN" && find Joc -type f | LC_ALL=C sort)

echo "== publishing version 1.1.0: one file changed, one added, one dropped"
head -c 200000 /dev/urandom > "$demo/game/Data/textures.pak"
echo "new map" > "$demo/game/Data/Maps/harta4.map"
rm "$demo/game/Data/Maps/harta3.map"
"$tool" publish --game "$demo/game" --launcher "$demo/VRN/vrn-launcher" --version 1.1.0 \
  --key keys/development-only/dev-key-1.pem --out "$demo/server" --level 3 \
  --announcement "Versiunea 1.1.0 e aici."

echo "== next start: it brings the game up to date"
launch
(cd "$demo/VRN" && find Joc -type f | LC_ALL=C sort)
echo "== the game folder equals the published one:"
diff -r --exclude=vrn_instalat.txt --exclude=vrn_instalat.sig --exclude=vrn_cache.txt "$demo/game" "$demo/VRN/Joc" \
  && echo "   yes, file for file"
echo "== the launcher's log ($demo/state/TheEmbersOfTavolen/Launcher/VRN_Launcher.log)"
cat "$demo/state/TheEmbersOfTavolen/Launcher/VRN_Launcher.log"
