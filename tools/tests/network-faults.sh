#!/usr/bin/env bash
# network-faults.sh [--quick] [--jobs N] [--rows RE] BUILD_FOLDER: the headless launcher against
# network faults, end to end.
#
# BUILD_FOLDER is a build of preset linux or linux-asan (vrn-launcher, and the publications in
# test-server/root/publications that the build makes). The script starts nginx over that root and
# tools/test-server.py in front of it as a fault-injecting proxy (--upstream), each on a port of
# its own, with their state under BUILD_FOLDER/network-faults/ (stopped on exit). Every row starts
# from a copy of a launcher folder with version 1 (s1) installed and runs the real launcher once
# to update to version 2 (s2) through the proxy with one fault, then once more without faults:
#   - the first run ends with the exit code and the last status text the launcher must give for
#     that fault, after the retry texts it must show on the way (counted) and the log lines it
#     must write;
#   - nothing is lost: a failed run leaves version 1's files and installed state (s1's manifest
#     and signature) as they were, a successful one leaves version 2's; the second run always
#     ends up to date with version 2, file for file;
#   - from the proxy's request log, the body bytes served for each .zst over both runs: exactly
#     its size (a resumed download never fetches a byte twice), except where the fault makes the
#     launcher drop what it had by design (the rule is printed in the table's legend).
# It prints a table and exits non-zero when a row fails. The rows' folders (stderr of each run,
# the launcher's logs) stay in BUILD_FOLDER/network-faults/rows/ for a look afterwards.
#
#   --quick   a subset that takes well under two minutes (one busy storm, one stall past the
#             30 s receive time-out, no silent server: the stall covers the same time-out)
#   --jobs N  rows run side by side, N at a time (default 6): they spend their time in the
#             launcher's real waits, not on the processor
#   --rows RE only the rows whose id (first column of the table of rows below) matches the
#             regular expression RE, e.g. --rows 'cut|stall'
# Example: bash tools/tests/network-faults.sh --quick build/linux
set -euo pipefail

quick=0; jobs=6; only_rows=.
while [ $# -gt 1 ]; do
  case "$1" in
    --quick) quick=1; shift ;;
    --jobs) jobs="$2"; shift 2 ;;
    --rows) only_rows="$2"; shift 2 ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || { echo "usage: network-faults.sh [--quick] [--jobs N] [--rows RE] BUILD_FOLDER" >&2; exit 2; }
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "network-faults: --jobs needs a number" >&2; exit 2; }
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
launcher="$build/vrn-launcher"
root="$build/test-server/root"
pubs="$root/publications"
[ -x "$launcher" ] || { echo "network-faults: $launcher is missing" >&2; exit 2; }
[ -f "$pubs/s2/manifest.txt" ] || { echo "network-faults: no publications in $pubs" >&2; exit 2; }
python=/usr/bin/python3; [ -x "$python" ] || python=python3
work="$build/network-faults"
rm -rf "$work"
mkdir -p "$work/proxy" "$work/rows"
started=$SECONDS

# ---- Servers ----------------------------------------------------------------------------------
source "$here/pid-file.sh"
proxy_pattern="test-server.py --upstream .* --state $(printf '%s' "$work/proxy" | sed 's/[][\\.^$*+?(){}|]/\\&/g')"
cleanup() {
  local f
  for f in "$work"/rows/*/running; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
  for f in $(jobs -p); do kill "$f" 2>/dev/null; done
  stop_running "$work/proxy/pid" "$proxy_pattern"
  bash "$here/nginx-test.sh" stop "$work/nginx" >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bash "$here/nginx-test.sh" start "$work/nginx" "$root" >/dev/null
nginx_port="$(cat "$work/nginx/port")"
setsid "$python" "$here/test-server.py" --upstream "http://127.0.0.1:$nginx_port/" --log "$work/proxy/log" \
  --state "$work/proxy" </dev/null >"$work/proxy/out" 2>&1 &
for _ in $(seq 1 200); do [ -s "$work/proxy/port" ] && break; sleep 0.05; done
[ -s "$work/proxy/port" ] || { echo "network-faults: the proxy did not start" >&2; cat "$work/proxy/out" >&2; exit 1; }
proxy="http://127.0.0.1:$(cat "$work/proxy/port")"
refused="http://127.0.0.1:$(cat "$work/proxy/refusing-port")"

# ---- What v1 -> v2 must download ----------------------------------------------------------------
# The distinct .zst files of s2's entries that g1 does not already hold (same path, same content),
# as "hash size path" lines; the largest one is the download the faults aim at.
"$python" - "$pubs/s1/manifest.txt" "$pubs/s2/manifest.txt" > "$work/needed" <<'PY'
import sys
def entries(path):
    out = []
    for line in open(path, encoding="utf-8"):
        f = line.rstrip("\n").split(" ")
        if f[0] == "fisier":  # fisier PATH SHA256 SIZE ZST_SHA256 ZST_SIZE
            out.append((f[1], f[2], f[4], int(f[5])))
    return out
old = {(p, sha) for p, sha, _, _ in entries(sys.argv[1])}
seen = set()
for p, sha, zst, zst_size in entries(sys.argv[2]):
    if (p, sha) not in old and zst not in seen:
        seen.add(zst)
        print(zst, zst_size, p)
PY
read -r T S TP < <(sort -k2,2nr "$work/needed" | head -1)
needed_total=$(awk '{ n += $2 } END { print n }' "$work/needed")
B=10000      # where a cut ends the target's body (mid-body)
SEED=8000    # bytes of the target left in its partial file by "an earlier run"
OFF=5000     # the target's byte that arrives damaged
[ "$S" -gt $B ] || { echo "network-faults: the largest download ($S bytes) is too small for a cut at $B" >&2; exit 1; }
damaged8="$("$python" - "$pubs/s2/f/$T.zst" $OFF <<'PY'
import hashlib, sys
data = bytearray(open(sys.argv[1], "rb").read())
data[int(sys.argv[2])] ^= 0xFF
print(hashlib.sha256(data).hexdigest()[:8])
PY
)"

# ---- Version 1, installed once and copied for every row -------------------------------------------
template="$work/v1"
mkdir -p "$template/app" "$template/state"
cp "$launcher" "$template/app/"
# run_launcher DIR URL ERR: one headless run of DIR/app's launcher with its own state folders;
# returns its exit code. The pid stays in DIR/running while it runs, for the clean-up.
run_launcher() {
  local dir="$1" url="$2" err="$3" rc=0
  XDG_STATE_HOME="$dir/state" XDG_RUNTIME_DIR="$dir/state" XDG_CONFIG_HOME="$dir/state" \
    timeout -k 5 300 "$dir/app/vrn-launcher" --auto --test-pauza-503 1 --sursa "$url" </dev/null 2>"$err" &
  echo $! > "$dir/running"
  wait $! || rc=$?
  rm -f "$dir/running"
  return $rc
}
if ! run_launcher "$template" "http://127.0.0.1:$nginx_port/publications/s1/" "$template/install.err"; then
  echo "network-faults: installing version 1 failed:" >&2; cat "$template/install.err" >&2; exit 1
fi
rm -rf "$template/state"

# ---- The texts the launcher must show ---------------------------------------------------------------
PLAY=" Poți juca versiunea instalată."  # appended to code 3 while an installed version is there
READY2="Jocul este la zi (versiunea 2.0.0). Apasă Joacă."
BUSY="Serverul de actualizări e ocupat. Încearcă mai târziu.$PLAY"
NOMANIFEST="Serverul de actualizări nu are încă un manifest. Încearcă mai târziu.$PLAY"
NOCONNECT="Nu mă pot conecta la serverul de actualizări. Verifică internetul și apasă Repară.$PLAY"
BROKEN="Conexiunea cu serverul de actualizări s-a întrerupt. Verifică internetul și apasă Repară.$PLAY"
NOFILES="Serverul de actualizări nu trimite fișierele. Încearcă mai târziu.$PLAY"
MISSING="Un fișier al actualizării lipsește de pe server ($TP). Încearcă mai târziu.$PLAY"
CORRUPT2="Un fișier descărcat e corupt de două ori la rând. Nu am aplicat nimic; încearcă mai târziu."
SIGBAD="Manifestul de pe server nu are o semnătură validă. Nu schimb nimic."
WAIT1="Serverul de actualizări e ocupat, reîncerc în 1 s…"
RETRY1="Nu mă pot conecta la serverul de actualizări, reîncerc (1/3)…"
RETRY2="Nu mă pot conecta la serverul de actualizări, reîncerc (2/3)…"
RETRY3="Nu mă pot conecta la serverul de actualizări, reîncerc (3/3)…"
RESUME4="Conexiunea s-a întrerupt, reiau descărcarea în 4 s…"
RESUME8="Conexiunea s-a întrerupt, reiau descărcarea în 8 s…"
RESUME16="Conexiunea s-a întrerupt, reiau descărcarea în 16 s…"
RESUME30="Conexiunea s-a întrerupt, reiau descărcarea în 30 s…"
# Log lines (the part after the time).
LOG_NORANGE="http: f/$T.zst fara Range (200) - de la 0"
LOG_NOPROGRESS="fara progres la f/$T.zst ($SEED/$S)"
LOG_CORRUPT="fisier corupt: $TP (sha .zst $damaged8, asteptat ${T:0:8})"
LOG_STALL_MANIFEST="http: citire intrerupta manifest.txt (eroare 12002)"  # 12002: the time-out
LOG_STALL_ZST="http: citire intrerupta f/$T.zst (eroare 12002)"
LOG_SILENT_MANIFEST="http: manifest.txt -> eroare de retea 12002"
LOG_SILENT_ZST="http: f/$T.zst -> eroare de retea 12002"
LOG_CUT_ZST="http: citire intrerupta f/$T.zst (eroare 12030)"  # 12030: the connection broke
LOG_STATUS500="http: f/$T.zst -> status 500"
LOG_NOPROGRESS0="fara progres la f/$T.zst (0/$S)"
LOG_REFUSED="http: manifest.txt -> eroare de retea 12029"    # 12029: cannot connect

# ---- The rows -------------------------------------------------------------------------------------------
# id | q (in --quick) | est. seconds | kind | where | faults ("refused": a port that refuses) |
# seed (bytes of the target's partial file before the run) | exit code | last text |
# checks of the first run: "N*NAME" the status text NAME shown exactly N times (a text is shown
# again only after another one), "N*status=CODE" the faulted path answered CODE exactly N times
# (0 for dropped and silent requests) | log lines of the first run |
# the target's bytes served over both runs, least and most (S: its size)
# Every other needed .zst must be served exactly its size. A download cut after new bytes resumes at
# once, without the wait and its text (0*RESUME4); only an attempt that brought none waits.
zst=".zst $TP"
rows="$(cat <<ROWS
none|q|1|no fault|-||0|0|READY2|||S|S
busy-manifest|-|22|503 storm|manifest.txt|busy=1000,only=manifest.txt|0|3|BUSY|1*WAIT1 21*status=503||S|S
busy-zst|q|22|503 storm|$zst|busy=1000,only=$T.zst|0|3|BUSY|20*WAIT1 21*status=503||S|S
busy2-sig|q|3|503 twice|manifest.txt.sig|busy=2,only=manifest.txt.sig|0|0|READY2|1*WAIT1 2*status=503||S|S
busy429-sig|-|22|429 storm|manifest.txt.sig|busy429=1000,only=manifest.txt.sig|0|3|BUSY|1*WAIT1 21*status=429||S|S
busy429-zst|-|22|429 storm|$zst|busy429=1000,only=$T.zst|0|3|BUSY|20*WAIT1 21*status=429||S|S
busy429x2-zst|q|3|429 twice|$zst|busy429=2,only=$T.zst|0|0|READY2|2*WAIT1 2*status=429||S|S
404-manifest|q|1|404|manifest.txt|status=404,only=manifest.txt|0|3|NOMANIFEST|1*status=404||S|S
404-zst|q|1|404|$zst|status=404,only=$T.zst|0|3|MISSING|1*status=404||S|S
410-sig|q|1|410|manifest.txt.sig|status=410,only=manifest.txt.sig|0|3|NOMANIFEST|1*status=410||S|S
410-zst|q|1|410|$zst|status=410,only=$T.zst|0|3|MISSING|1*status=410||S|S
416-manifest|-|13|416|manifest.txt|status=416,only=manifest.txt|0|3|NOCONNECT|1*RETRY1 1*RETRY2 1*RETRY3 4*status=416||S|S
416-zst|q|5|416 to a resume|$zst (partial $SEED)|status=416:1,only=$T.zst|$SEED|0|READY2||LOG_NOPROGRESS|S|S
200-zst|q|1|200 to a resume|$zst (partial $SEED)|norange,only=$T.zst|$SEED|0|READY2||LOG_NORANGE|S|S
200cut-zst|-|1|cut, 200 to its resume|$zst|cut=$B:1,norange,only=$T.zst|0|0|READY2|0*RESUME4|LOG_NORANGE|B+S|B+S
resume-zst|q|1|resume of a partial|$zst (partial $SEED)||$SEED|0|READY2|||S-SEED|S-SEED
cut-manifest|q|3|cut mid-body|manifest.txt|cut=100:1,only=manifest.txt|0|0|READY2|1*RETRY1||S|S
cut-zst|q|1|cut mid-body|$zst|cut=$B:1,only=$T.zst|0|0|READY2|0*RESUME4|LOG_CUT_ZST|S|S
cut2-zst|-|1|cut twice|$zst|cut=$((B / 2)):2,only=$T.zst|0|0|READY2|0*RESUME4 0*RESUME8||S|S
extra-manifest|q|1|extra bytes|manifest.txt|extra=5,only=manifest.txt|0|2|SIGBAD|||S|S
extra-zst|q|1|extra bytes|$zst|extra=5,only=$T.zst|0|0|READY2|||S|S+5
corrupt-sig|q|1|corrupt byte|manifest.txt.sig|corrupt=10,only=manifest.txt.sig|0|2|SIGBAD|||S|S
corrupt1-zst|q|1|corrupt byte, once|$zst|corrupt=$OFF:1,only=$T.zst|0|0|READY2||LOG_CORRUPT|2*S|2*S
corrupt-zst|q|1|corrupt byte, always|$zst|corrupt=$OFF,only=$T.zst|0|4|CORRUPT2|2*status=200|LOG_CORRUPT|3*S|3*S
stall-manifest|-|33|stall past the time-out|manifest.txt|stall=40,only=manifest.txt|0|0|READY2|1*RETRY1|LOG_STALL_MANIFEST|S|S
stall-zst|q|35|stall past the time-out|$zst|stall=40,only=$T.zst|0|0|READY2|1*RESUME4|LOG_STALL_ZST|S|S
refused|q|13|connection refused|manifest.txt|refused|0|3|NOCONNECT|1*RETRY1 1*RETRY2 1*RETRY3|LOG_REFUSED|S|S
silent-manifest|-|33|silent server|manifest.txt|silent=1,only=manifest.txt|0|0|READY2|1*RETRY1|LOG_SILENT_MANIFEST|S|S
silent-zst|-|35|silent server|$zst|silent=1,only=$T.zst|0|0|READY2|1*RESUME4|LOG_SILENT_ZST|S|S
drop-manifest|q|3|dropped connection|manifest.txt|drop=1,only=manifest.txt|0|0|READY2|1*RETRY1||S|S
drop-zst|q|5|dropped connection|$zst|drop=1,only=$T.zst|0|0|READY2|1*RESUME4||S|S
dropall-manifest|-|13|dropped, every time|manifest.txt|drop=1000,only=manifest.txt|0|3|NOCONNECT|1*RETRY1 1*RETRY2 1*RETRY3 4*status=0||S|S
500-zst|-|5|other status (500)|$zst|status=500:1,only=$T.zst|0|0|READY2|1*RESUME4|LOG_STATUS500|S|S
dropall-zst|-|120|dropped, every time|$zst|drop=1000,only=$T.zst|0|3|BROKEN|1*RESUME4 1*RESUME8 1*RESUME16 3*RESUME30 7*status=0||S|S
416all-zst|-|120|416, every time|$zst|status=416,only=$T.zst|0|3|NOFILES|7*status=416|LOG_NOPROGRESS0|S|S
ROWS
)"

# ---- One row ----------------------------------------------------------------------------------------------
# same_game DIR GAME: DIR's files (without the launcher's own) are GAME's, file for file. Folders
# are not compared: a folder emptied by an update stays, as it may.
same_game() {
  local mine theirs f
  mine="$(cd "$1" && find . -type f ! -path ./vrn_instalat.txt ! -path ./vrn_instalat.sig ! -path ./vrn_cache.txt \
            ! -path ./_aplicare.txt ! -path './_descarcari/*' | sort)"
  theirs="$(cd "$pubs/games/$2" && find . -type f | sort)"
  [ "$mine" = "$theirs" ] || return 1
  while read -r f; do cmp -s "$1/$f" "$pubs/games/$2/$f" || return 1; done <<<"$mine"
}
# version_is DIR N: DIR holds version N whole: g<N>'s files, s<N>'s installed state, no journal.
version_is() {
  same_game "$1" "g$2" && cmp -s "$1/vrn_instalat.txt" "$pubs/s$2/manifest.txt" &&
    cmp -s "$1/vrn_instalat.sig" "$pubs/s$2/manifest.txt.sig" && [ ! -e "$1/_aplicare.txt" ]
}
# The request log of a scenario name once no request of it is being answered.
proxy_log() {
  for _ in $(seq 1 300); do
    [ "$(cat "$work/proxy/log/$1.inflight" 2>/dev/null || echo 0)" = 0 ] && break
    sleep 0.1
  done
  cat "$work/proxy/log/$1.log" 2>/dev/null || true
}

# A rule's expression with its names replaced by numbers: S (the target's size), B, SEED.
rule_bytes() { sed "s/SEED/$SEED/g; s/S/$S/g; s/B/$B/g" <<<"$1"; }

run_row() {  # the fields of one row; writes DIR/result: the table's cells and the reasons of a failure
  local id="$1" kind="$2" where="$3" faults="$4" seed="$5" want_rc="$6" want_text="${!7}" steps="$8" \
        logs="$9" least="${10}" most="${11}"
  local dir="$work/rows/$id" why=() rc=0 rc2=0 url text step name count line
  mkdir -p "$dir"
  cp -a "$template/app" "$dir/app"
  mkdir -p "$dir/state"
  if [ "$seed" -gt 0 ]; then
    mkdir -p "$dir/app/Joc/_descarcari"
    head -c "$seed" "$pubs/s2/f/$T.zst" > "$dir/app/Joc/_descarcari/$T.zst.part"
  fi
  case "$faults" in
    refused) url="$refused/publications/s2/" ;;
    "") url="$proxy/$id/publications/s2/" ;;
    *) url="$proxy/$id,$faults/publications/s2/" ;;
  esac
  local t0=$SECONDS
  run_launcher "$dir" "$url" "$dir/run1.err" || rc=$?
  local seconds=$((SECONDS - t0))
  cp "$dir/state/TheEmbersOfTavolen/Launcher/VRN_Launcher.log" "$dir/run1.log" 2>/dev/null || : > "$dir/run1.log"
  [ "$rc" = "$want_rc" ] || why+=("exit code $rc, not $want_rc")

  # The texts: the last one, and those on the way, each exactly as often as the fault makes it.
  local text_ok=yes
  text="$(tail -n 1 "$dir/run1.err")"
  if [ "$text" != "$want_text" ]; then text_ok=no; why+=("last text '$text', not '$want_text'"); fi
  proxy_log "$id" > "$dir/requests1"
  local got faulted_path
  case "$where" in
    manifest.txt*) faulted_path="publications/s2/$where" ;;
    *) faulted_path="publications/s2/f/$T.zst" ;;
  esac
  for step in $steps; do
    count="${step%%\**}"; name="${step#*\*}"
    if [[ "$name" == status=* ]]; then
      got="$(awk -v p="$faulted_path" -v s="$name" '$2 == p && $5 == s' "$dir/requests1" | wc -l)"
      [ "$got" = "$count" ] || why+=("$faulted_path answered ${name#status=} $got times, not $count")
    else
      got="$(grep -cxF -- "${!name}" "$dir/run1.err" || true)"
      if [ "$got" != "$count" ]; then text_ok=no; why+=("'${!name}' shown $got times, not $count"); fi
    fi
  done
  for name in $logs; do
    grep -qF -- "${!name}" "$dir/run1.log" || { text_ok=no; why+=("no log line '${!name}'"); }
  done

  # Nothing lost: version 1 whole after a failure, version 2 whole after a success.
  if [ "$rc" = 0 ]; then
    version_is "$dir/app/Joc" 2 || why+=("the successful run did not leave version 2 whole")
    [ ! -e "$dir/app/Joc/_descarcari" ] || why+=("the successful run left _descarcari")
  else
    version_is "$dir/app/Joc" 1 || why+=("the failed run did not leave version 1 whole")
  fi

  # Then without faults: up to date with version 2.
  run_launcher "$dir" "$proxy/$id-after/publications/s2/" "$dir/run2.err" || rc2=$?
  cp "$dir/state/TheEmbersOfTavolen/Launcher/VRN_Launcher.log" "$dir/run2.log" 2>/dev/null || : > "$dir/run2.log"
  [ "$rc2" = 0 ] || why+=("the run without faults ended with $rc2")
  [ "$(tail -n 1 "$dir/run2.err")" = "$READY2" ] || why+=("the run without faults ended with '$(tail -n 1 "$dir/run2.err")'")
  version_is "$dir/app/Joc" 2 || why+=("the run without faults did not leave version 2 whole")

  # Bytes of each .zst served with 200 or 206 over both runs.
  { cat "$dir/requests1"; proxy_log "$id-after"; } > "$dir/requests"
  local served_total=0 hash size path served
  while read -r hash size path; do
    served="$(awk -v p="publications/s2/f/$hash.zst" '$2 == p && ($5 == "status=200" || $5 == "status=206") {
                sub("sent=", "", $6); n += $6 } END { print n + 0 }' "$dir/requests")"
    served_total=$((served_total + served))
    if [ "$hash" = "$T" ]; then
      local lo=$(( $(rule_bytes "$least") )) hi=$(( $(rule_bytes "$most") ))
      [ "$served" -ge "$lo" ] && [ "$served" -le "$hi" ] ||
        why+=("$path: $served bytes served, not $( [ $lo = $hi ] && echo $lo || echo "$lo..$hi")")
    elif [ "$served" != "$size" ]; then
      why+=("$path: $served bytes served, not $size")
    fi
  done < "$work/needed"
  local others; others="$(awk '$2 ~ /\.zst$/' "$dir/requests" | grep -vF -f <(awk '{ print "f/" $1 ".zst " }' "$work/needed") || true)"
  [ -z "$others" ] || why+=("a .zst that is not needed was asked for: $others")

  local verdict=ok; [ ${#why[@]} -eq 0 ] || verdict=FAIL
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$kind" "$where" "$rc" "$text_ok" \
    "$served_total / $needed_total ($( [ "$least" = "$most" ] && echo "$least" || echo "$least..$most"))" "$verdict" "${seconds}s" "$(IFS=';'; echo "${why[*]:-}")" > "$dir/result"
}

# ---- Run them, the longest first, a few at a time ----------------------------------------------------
selected="$(awk -F'|' -v quick=$quick -v re="$only_rows" '(quick == 0 || $2 == "q") && $1 ~ re' <<<"$rows")"
[ -n "$selected" ] || { echo "network-faults: no row matches" >&2; exit 2; }
echo "network-faults: $(wc -l <<<"$selected") rows, $jobs at a time; target $TP (f/${T:0:8}….zst, $S bytes)," \
     "folders in $work" >&2
row_pids=()
while IFS='|' read -r id q est kind where faults seed want_rc want_text steps logs least most; do
  if [ ${#row_pids[@]} -ge "$jobs" ]; then
    wait -n "${row_pids[@]}" || true
    alive_pids=()
    for pid in "${row_pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive_pids+=("$pid"); done
    row_pids=("${alive_pids[@]}")
  fi
  run_row "$id" "$kind" "$where" "$faults" "$seed" "$want_rc" "$want_text" "$steps" "$logs" "$least" "$most" &
  row_pids+=($!)
done < <(sort -t'|' -k3,3nr <<<"$selected")
for pid in "${row_pids[@]}"; do wait "$pid" || true; done

# ---- The table ---------------------------------------------------------------------------------------------
failed=0
{
  printf 'kind\twhere\texit\ttext ok\tbytes served / needed (target rule)\tverdict\ttime\n'
  while IFS='|' read -r id _; do
    if [ -f "$work/rows/$id/result" ]; then
      cut -f1-7 "$work/rows/$id/result"
    else
      printf '%s\t-\t-\t-\t-\tFAIL\t-\n' "$id"
    fi
  done <<<"$selected"
} | awk -F'\t' '{ for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i) } }
         NF > cols { cols = NF }
         END { for (r = 1; r <= NR; r++) { line = ""
                 for (i = 1; i <= cols; i++) line = line (i < cols ? sprintf("%-" width[i] "s  ", cell[r, i]) : cell[r, i])
                 print line } }'
while IFS='|' read -r id _; do
  result="$work/rows/$id/result"
  if [ ! -f "$result" ]; then
    failed=$((failed + 1)); echo "FAIL $id: the row did not finish"
  elif [ "$(cut -f6 "$result")" != ok ]; then
    failed=$((failed + 1)); echo "FAIL $id ($work/rows/$id): $(cut -f8 "$result")"
  fi
done <<<"$selected"
cat <<LEGEND

Bytes: body bytes of 200 and 206 answers for the $(wc -l < "$work/needed") .zst files v1 -> v2 needs, over the
faulted run and the run after it. Every .zst but the target must be served exactly its size; the
target ($TP, S = $S bytes) as the rule says:
  S      a resumed or restarted download never fetches a byte twice
  S-SEED a partial file of SEED = $SEED bytes left by an earlier run is resumed, not fetched again
  B+S    a 200 to the resume of a download cut at B = $B bytes rewrites it from byte 0, by design
  2*S    a download found corrupt is deleted and fetched again whole, by design
  3*S    twice corrupt: the run fails (code 4), and the next run fetches it a third time
  S..S+5 the server sends 5 bytes past the end; the launcher stops reading there and never writes
         them, but they may have left the server
A 416 to a resume deletes the partial file (its $SEED bytes were not served by this proxy) and the
file is then fetched whole once: S.
LEGEND
echo "network-faults: $((SECONDS - started)) s"
[ $failed -eq 0 ] || { echo "network-faults: $failed row(s) failed"; exit 1; }
echo "network-faults: all rows ok"
