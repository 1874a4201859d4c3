#!/usr/bin/env bash
# servers-test.sh SOURCE_ROOT WORK_DIR: the tests' HTTP servers do what the tests rely on.
# Starts its own pair in WORK_DIR (tools/servers/servers.sh), checks every fault of the test server,
# its Range rules, its request log and its refusal of paths outside its root, that nginx serves
# the same root with 206 and 416, the test server as a proxy in front of that nginx (--upstream),
# and that restarting and stopping leave nothing behind.
set -u
src="$1"; work="$2"
rm -rf "$work" && mkdir -p "$work"
work="$(cd "$work" && pwd)"
servers="$work/servers"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
proxy_pids=()
trap 'bash "$src/tools/servers/servers.sh" stop "$servers" >/dev/null 2>&1; kill "${proxy_pids[@]}" 2>/dev/null' EXIT

bash "$src/tools/servers/servers.sh" start "$servers" || { echo "FAIL: the servers did not start"; exit 1; }
port="$(cat "$servers/port")"
base="http://127.0.0.1:$port"
nginx="http://127.0.0.1:$(cat "$servers/nginx/port")"

# A file of 100000 bytes, longer than the server's 64 KiB write, so that faults meet a boundary.
mkdir -p "$servers/root/st" "$work/want"
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 + i // 251) % 256 for i in range(100000)))' \
  > "$servers/root/st/file.bin"
file="$servers/root/st/file.bin"
size=100000
cp "$file" "$servers/root/st/a b.bin"
cp "$file" "$servers/root/st/other.bin"

# get URL [curl options]: fetches into $work/body and $work/headers; sets rc (curl's exit code)
# and code (the HTTP status, 000 when none came).
get() {
  local url="$1"; shift
  rm -f "$work/body" "$work/headers"; touch "$work/body" "$work/headers"
  code="$(curl -s --max-time 20 -D "$work/headers" -o "$work/body" -w '%{http_code}' "$@" "$url")"
  rc=$?
}
header() { tr -d '\r' < "$work/headers" | grep -i "^$1:" | head -1 | cut -d' ' -f2-; }
want_part() { tail -c +"$(($1 + 1))" "$file" | head -c "$2" > "$work/want/part"; echo "$work/want/part"; }

# check WHAT CODE RC [BODY_FILE]: the last get answered CODE with curl exit RC (and that body).
check() {
  local what="$1" want_code="$2" want_rc="$3" want_body="${4:-}"
  [ "$code" = "$want_code" ] || fail "$what: status $code, not $want_code"
  [ "$rc" = "$want_rc" ] || fail "$what: curl exit $rc, not $want_rc"
  if [ -n "$want_body" ] && ! cmp -s "$work/body" "$want_body"; then
    fail "$what: body differs from $want_body ($(stat -c %s "$work/body") bytes)"
  fi
}
check_header() {  # WHAT NAME VALUE
  local got; got="$(header "$2")"
  [ "$got" = "$3" ] || fail "$1: $2 is '$got', not '$3'"
}

# The log of a scenario name, once no request of it is still being answered.
logs="$servers/log"  # the request logs of the server under test
log_of() {
  for _ in $(seq 1 200); do
    [ "$(cat "$logs/$1.inflight" 2>/dev/null || echo 0)" = 0 ] && break
    sleep 0.05
  done
  cat "$logs/$1.log" 2>/dev/null
}
check_log() {  # NAME LINE...: the log of NAME is exactly these lines
  local name="$1"; shift
  local want; want="$(printf '%s\n' "$@")"
  local got; got="$(log_of "$name")"
  [ "$got" = "$want" ] || fail "log of $name:"$'\n'"$got"$'\n'"-- wanted:"$'\n'"$want"
}

# ---- Plain files and Range -------------------------------------------------------------------
get "$base/plain/st/file.bin"
check "plain" 200 0 "$file"
check_header "plain" Content-Length $size
check_header "plain" Accept-Ranges bytes

while read -r from want_code want_range; do
  get "$base/range/st/file.bin" -H "Range: bytes=$from-"
  if [ "$want_code" = 206 ]; then
    check "Range from $from" 206 0 "$(want_part "$from" $size)"
    check_header "Range from $from" Content-Length $((size - from))
  else
    check "Range from $from" "$want_code" 0
  fi
  check_header "Range from $from" Content-Range "$want_range"
done <<'TABLE'
0 206 bytes 0-99999/100000
1000 206 bytes 1000-99999/100000
99999 206 bytes 99999-99999/100000
100000 416 bytes */100000
250000 416 bytes */100000
TABLE

get "$base/range/st/file.bin" -H "Range: bytes=10-20"
check "a Range other than bytes=N- is ignored" 200 0 "$file"
get "$base/range/st/missing.bin"
check "missing file" 404 0
get "$base/range/st"
check "a folder" 404 0
get "$base/range/st/file.bin" -I
check "HEAD" 200 0
check_header "HEAD" Content-Length $size
cmp -s "$work/body" "$work/headers" || fail "HEAD: a body came"  # -I writes the headers as the body
check_log range \
  "GET st/file.bin range=0 cache=- status=206 sent=100000" \
  "GET st/file.bin range=1000 cache=- status=206 sent=99000" \
  "GET st/file.bin range=99999 cache=- status=206 sent=1" \
  "GET st/file.bin range=100000 cache=- status=416 sent=22" \
  "GET st/file.bin range=250000 cache=- status=416 sent=22" \
  "GET st/file.bin range=bytes=10-20 cache=- status=200 sent=100000" \
  "GET st/missing.bin range=- cache=- status=404 sent=10" \
  "GET st range=- cache=- status=404 sent=10" \
  "HEAD st/file.bin range=- cache=- status=200 sent=0"

get "$base/norange,norange/st/file.bin" -H "Range: bytes=1000-"
check "norange" 200 0 "$file"
[ -z "$(header Content-Range)" ] || fail "norange: a Content-Range came"

# close: every answer ends its connection, even where only= leaves the other faults out; without
# it, one connection carries two requests.
get "$base/close,close,only=other.bin/st/file.bin"
check "close" 200 0 "$file"
check_header "close" Connection close
two="$(curl -s --max-time 20 -o /dev/null -o /dev/null -w '%{num_connects}\n' \
  "$base/close2,close/st/file.bin" "$base/close2,close/st/file.bin" | paste -sd' ')"
[ "$two" = "1 1" ] || fail "close: new connections for two requests were '$two', not '1 1'"
two="$(curl -s --max-time 20 -o /dev/null -o /dev/null -w '%{num_connects}\n' \
  "$base/keep,norange/st/file.bin" "$base/keep,norange/st/file.bin" | paste -sd' ')"
[ "$two" = "1 0" ] || fail "without close: new connections for two requests were '$two', not '1 0'"

# ---- Answers in turn: busy, busy429, status, drop, and their order ---------------------------
# Each row: scenario, then the status (or curl's exit code after '!') of requests 1, 2, 3, ...
while read -r scenario outcomes; do
  n=0
  for want in $outcomes; do
    n=$((n + 1))
    get "$base/$scenario/st/file.bin"
    if [[ "$want" == !* ]]; then
      check "$scenario, request $n" 000 "${want#!}"
    elif [ "$want" = 200 ]; then
      check "$scenario, request $n" 200 0 "$file"
    else
      check "$scenario, request $n" "$want" 0
    fi
  done
done <<'TABLE'
busy,busy=2 503 503 200 200
busy429,busy429=1 429 200
both,busy=1,busy429=2 503 429 429 200
gone,status=410 410 410
error,status=500 500 500
gone1,status=410:1,busy=1 503 410 200 200
drop,drop=1 !52 200 200
drop2,drop=2,busy=1 !52 !52 503 200
TABLE
get "$base/busy,busy=2/st/other.bin"
check "busy counts per path" 503 0
get "$base/busy,busy=2,norange/st/file.bin"
check "busy counts per scenario" 503 0
get "$base/only,busy=1,only=other.bin/st/file.bin"
check "only: another path is served plainly" 200 0 "$file"
get "$base/only,busy=1,only=other.bin/st/other.bin"
check "only: the path named" 503 0
# serve: another file's bytes for the paths only= names (a cache holding an older copy); the
# other paths as they are; a PATH out of the root refused like a requested one.
printf 'the older copy\n' > "$servers/root/st/older.txt"
get "$base/served,serve=st%2Folder.txt,only=file.bin/st/file.bin"
check "serve: the file named instead" 200 0 "$servers/root/st/older.txt"
get "$base/served,serve=st%2Folder.txt,only=file.bin/st/other.bin"
check "serve: only the paths named" 200 0 "$file"
get "$base/served,serve=st%2F..%2F..%2Fsecret.txt/st/file.bin"
check "serve: a path out of the root" 403 0
check_log served \
  "GET st/file.bin range=- cache=- status=200 sent=15" \
  "GET st/other.bin range=- cache=- status=200 sent=100000" \
  "GET st/file.bin range=- cache=- status=403 sent=10"
check_log drop2 \
  "GET st/file.bin range=- cache=- status=0 sent=0" \
  "GET st/file.bin range=- cache=- status=0 sent=0" \
  "GET st/file.bin range=- cache=- status=503 sent=5" \
  "GET st/file.bin range=- cache=- status=200 sent=100000"

# ---- Bodies that are cut, longer or damaged -------------------------------------------------
get "$base/cut,cut=1000/st/file.bin"
check "cut" 200 18 "$(want_part 0 1000)"
check_header "cut" Content-Length $size
get "$base/cut,cut=1000/st/file.bin"
check "cut, second request" 200 0 "$file"
get "$base/cut2,cut=70000:2/st/file.bin" -H "Range: bytes=500-"
check "cut from a range" 206 18 "$(want_part 500 70000)"
get "$base/cut2,cut=70000:2/st/file.bin"
check "cut, twice" 200 18 "$(want_part 0 70000)"
get "$base/cut2,cut=70000:2/st/file.bin"
check "cut, third request" 200 0 "$file"
check_log cut2 \
  "GET st/file.bin range=500 cache=- status=206 sent=70000" \
  "GET st/file.bin range=- cache=- status=200 sent=70000" \
  "GET st/file.bin range=- cache=- status=200 sent=100000"

{ cat "$file"; printf 'xxxxx'; } > "$work/want/extra"
get "$base/extra,extra=5/st/file.bin"
check "extra" 200 0 "$work/want/extra"
check_header "extra" Content-Length $((size + 5))
get "$base/extra,extra=5/st/file.bin" -H "Range: bytes=$size-"
printf 'xxxxx' > "$work/want/x5"
check "extra from the file's end" 206 0 "$work/want/x5"
check_header "extra from the file's end" Content-Range "bytes $size-$((size + 4))/$((size + 5))"
get "$base/extra,extra=5/st/file.bin" -H "Range: bytes=$((size + 5))-"
check "extra: past the longer end" 416 0

# corrupt: the byte at offset 70000 (past the first 64 KiB write) flipped wherever it is sent.
python3 - "$file" "$work/want/corrupt" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[70000] ^= 0xFF
open(sys.argv[2], "wb").write(data)
PY
corrupt_part() { tail -c +"$(($1 + 1))" "$work/want/corrupt" > "$work/want/cpart"; echo "$work/want/cpart"; }
get "$base/corrupt,corrupt=70000/st/file.bin"
check "corrupt" 200 0 "$work/want/corrupt"
[ "$(cmp -l "$work/body" "$file" | wc -l)" = 1 ] || fail "corrupt: not exactly one byte differs"
for from in 69999 70000; do
  get "$base/corrupt,corrupt=70000/st/file.bin" -H "Range: bytes=$from-"
  check "corrupt, range from $from" 206 0 "$(corrupt_part $from)"
done
get "$base/corrupt,corrupt=70000/st/file.bin" -H "Range: bytes=70001-"
check "corrupt, range past it" 206 0 "$(want_part 70001 $size)"
get "$base/corrupt2,corrupt=70000:1,cut=70000/st/file.bin"
check "corrupt, cut just before it" 200 18 "$(want_part 0 70000)"
get "$base/corrupt2,corrupt=70000:1,cut=70000/st/file.bin"
check "corrupt once: the first response that holds it" 200 0 "$work/want/corrupt"
get "$base/corrupt2,corrupt=70000:1,cut=70000/st/file.bin"
check "corrupt once: then no more" 200 0 "$file"

# ---- Silence and stalls -----------------------------------------------------------------------
get "$base/silent,silent=1/st/file.bin" --max-time 2
check "silent" 000 28
[ -s "$work/headers" ] && fail "silent: something was sent"
get "$base/silent,silent=1/st/file.bin"
check "silent, second request" 200 0 "$file"
check_log silent \
  "GET st/file.bin range=- cache=- status=0 sent=0" \
  "GET st/file.bin range=- cache=- status=200 sent=100000"

# A long stall: the headers come, the body does not; the server notices the client leaving.
get "$base/stall,stall=600/st/file.bin" --max-time 2
check "stall" 200 28
check_header "stall" Content-Length $size
[ -s "$work/body" ] && fail "stall: body bytes came during the stall"
get "$base/stall,stall=600/st/file.bin"
check "stall, second request" 200 0 "$file"
check_log stall \
  "GET st/file.bin range=- cache=- status=200 sent=0" \
  "GET st/file.bin range=- cache=- status=200 sent=100000"
get "$base/stall2,stall=0.2:2,cut=10/st/file.bin"
check "short stall, then cut" 200 18 "$(want_part 0 10)"
get "$base/stall2,stall=0.2:2,cut=10/st/file.bin" -H "Range: bytes=5-"
check "short stall, whole rest" 206 0 "$(want_part 5 $size)"

# Requests are served side by side: a stalled one holds up no other.
curl -s --max-time 60 -o /dev/null "$base/held,stall=600/st/file.bin" &
held=$!
for _ in $(seq 1 200); do [ "$(cat "$servers/log/held.inflight" 2>/dev/null)" = 1 ] && break; sleep 0.05; done
[ "$(cat "$servers/log/held.inflight" 2>/dev/null)" = 1 ] || fail "the stalled request never arrived"
get "$base/beside/st/file.bin"
check "a request beside a stalled one" 200 0 "$file"
kill "$held" 2>/dev/null; wait "$held" 2>/dev/null

# ---- Request log details: cache headers, raw paths, one connection for several requests -----
get "$base/cache/st/file.bin" -H "Cache-Control: no-cache" -H "Pragma: no-cache"
get "$base/cache/st/file.bin" -H "Cache-Control: no-cache"
get "$base/cache/st/file.bin" -H "Pragma: no-cache"
get "$base/cache/st/a%20b.bin" -H "Range: bytes=99000-"
check "an encoded name" 206 0 "$(want_part 99000 $size)"
connects="$(curl -s --max-time 20 -o /dev/null -o /dev/null -w '%{num_connects} ' \
             "$base/cache/st/other.bin" "$base/cache/st/other.bin")"
[ "$connects" = "1 0 " ] || fail "keep-alive: connections made per request: '$connects', not '1 0 '"
check_log cache \
  "GET st/file.bin range=- cache=no-cache status=200 sent=100000" \
  "GET st/file.bin range=- cache=cache-control:no-cache status=200 sent=100000" \
  "GET st/file.bin range=- cache=pragma:no-cache status=200 sent=100000" \
  "GET st/a%20b.bin range=99000 cache=- status=206 sent=1000" \
  "GET st/other.bin range=- cache=- status=200 sent=100000" \
  "GET st/other.bin range=- cache=- status=200 sent=100000"

# ---- Nothing outside the root; malformed scenarios ----------------------------------------------
mkdir -p "$work/outside" && echo secret > "$work/outside/secret.txt"
ln -s "$work/outside/secret.txt" "$servers/root/st/link-out"
ln -s "$work/outside" "$servers/root/st/dir-out"
ln -s file.bin "$servers/root/st/link-in"
while read -r path; do
  get "$base/escape/$path" --path-as-is
  check "refused: $path" 403 0
done <<'TABLE'
st/../../outside/secret.txt
..%2Foutside%2Fsecret.txt
st/%2e%2e/%2e%2e/outside/secret.txt
/etc/passwd
%2Fetc%2Fpasswd
st//file.bin
st/./file.bin
st%5C..%5C..%5Coutside%5Csecret.txt
st/link-out
st/dir-out/secret.txt
st/%ff.bin
TABLE
get "$base/escape/st/link-in"
check "a link inside the root" 200 0 "$file"

for scenario in "bad.name" "ok,bogus" "ok,busy" "ok,busy=x" "ok,status=1000" "ok,status=404:" "ok,cut=" \
                "ok,stall=1:" "ok,norange=1" "ok,corrupt=1:x" "ok,only" "ok,only=" "ok,serve" "ok,serve="; do
  get "$base/$scenario/st/file.bin"
  check "malformed scenario '$scenario'" 400 0
done
[ -e "$servers/log/bad.name.log" ] && fail "a malformed name got a log"

# ---- nginx over the same root ---------------------------------------------------------------------
get "$nginx/st/file.bin"
check "nginx" 200 0 "$file"
get "$nginx/st/file.bin" -H "Range: bytes=1000-"
check "nginx, range" 206 0 "$(want_part 1000 $size)"
check_header "nginx, range" Content-Range "bytes 1000-99999/100000"
get "$nginx/st/file.bin" -H "Range: bytes=$size-"
check "nginx, range past the end" 416 0
check_header "nginx, range past the end" Content-Range "bytes */100000"
echo late > "$servers/root/st/late.txt"
get "$nginx/st/late.txt"
check "nginx serves what is written after its start" 200 0 "$servers/root/st/late.txt"
get "$nginx/st/missing.bin"
check "nginx, missing" 404 0

# ---- The test server as a proxy in front of nginx (--upstream) -----------------------------------
# start_proxy DIR UPSTREAM: a test server in upstream mode with its state and logs in DIR; sets
# proxy to its base URL.
start_proxy() {
  mkdir -p "$1"
  setsid python3 "$src/tools/servers/fault-server.py" --upstream "$2" --log "$1/log" --state "$1" \
    </dev/null >"$1/out" 2>&1 &
  proxy_pids+=($!)
  for _ in $(seq 1 200); do [ -s "$1/port" ] && break; sleep 0.05; done
  proxy="http://127.0.0.1:$(cat "$1/port" 2>/dev/null)"
}
start_proxy "$work/proxy" "$nginx/"
logs="$work/proxy/log"
# Requests nginx has answered so far (its access log is written as each one ends), once that is N
# (or after 2 s).
nginx_requests() {
  for _ in $(seq 1 40); do [ "$(wc -l < "$servers/nginx/access.log")" = "${1:-}" ] && break; sleep 0.05; done
  wc -l < "$servers/nginx/access.log"
}

get "$proxy/up/st/file.bin"
check "proxy" 200 0 "$file"
check_header "proxy" Content-Length $size
while read -r from want_code want_range; do
  get "$proxy/up/st/file.bin" -H "Range: bytes=$from-"
  if [ "$want_code" = 206 ]; then
    check "proxy, Range from $from" 206 0 "$(want_part "$from" $size)"
  else
    check "proxy, Range from $from" "$want_code" 0
  fi
  check_header "proxy, Range from $from" Content-Range "$want_range"
done <<'TABLE'
1000 206 bytes 1000-99999/100000
99999 206 bytes 99999-99999/100000
100000 416 bytes */100000
TABLE
get "$proxy/up/st/missing.bin"
check "proxy: nginx's 404 is passed on" 404 0
grep -q nginx "$work/body" || fail "proxy: the 404 body is not nginx's"
notfound_size="$(stat -c %s "$work/body")"
get "$proxy/up/st/a%20b.bin" -H "Range: bytes=99000-"
check "proxy: an encoded name" 206 0 "$(want_part 99000 $size)"
get "$proxy/up/st/../../outside/secret.txt" --path-as-is
check "proxy refuses a path outside" 403 0
check_log up \
  "GET st/file.bin range=- cache=- status=200 sent=100000" \
  "GET st/file.bin range=1000 cache=- status=206 sent=99000" \
  "GET st/file.bin range=99999 cache=- status=206 sent=1" \
  "GET st/file.bin range=100000 cache=- status=416 sent=22" \
  "GET st/missing.bin range=- cache=- status=404 sent=$notfound_size" \
  "GET st/a%20b.bin range=99000 cache=- status=206 sent=1000" \
  "GET st/../../outside/secret.txt range=- cache=- status=403 sent=10"

# Busy, status, drop and silence are answered before nginx is asked.
before="$(wc -l < "$servers/nginx/access.log")"
get "$proxy/upbusy,busy=1,drop=1,status=410:1/st/file.bin"
check "proxy: drop" 000 52
get "$proxy/upbusy,busy=1,drop=1,status=410:1/st/file.bin"
check "proxy: busy" 503 0
get "$proxy/upbusy,busy=1,drop=1,status=410:1/st/file.bin"
check "proxy: status" 410 0
get "$proxy/upsilent,silent=1/st/file.bin" --max-time 2
check "proxy: silent" 000 28
[ "$(nginx_requests "$before")" = "$before" ] || fail "proxy: nginx was asked before the faults let a request through"
get "$proxy/upbusy,busy=1,drop=1,status=410:1/st/file.bin"
check "proxy: then the file" 200 0 "$file"
[ "$(nginx_requests $((before + 1)))" = $((before + 1)) ] || fail "proxy: nginx was not asked once for the file"

# Faults on the body, at file offsets taken from nginx's Content-Range.
get "$proxy/upcut,cut=1000/st/file.bin" -H "Range: bytes=500-"
check "proxy: cut from a range" 206 18 "$(want_part 500 1000)"
get "$proxy/upcut,cut=1000/st/file.bin" -H "Range: bytes=1500-"
check "proxy: cut, then the rest" 206 0 "$(want_part 1500 $size)"
check_log upcut \
  "GET st/file.bin range=500 cache=- status=206 sent=1000" \
  "GET st/file.bin range=1500 cache=- status=206 sent=98500"
for from in 69999 70000; do
  get "$proxy/upcorrupt,corrupt=70000/st/file.bin" -H "Range: bytes=$from-"
  check "proxy: corrupt, range from $from" 206 0 "$(corrupt_part $from)"
done
get "$proxy/upcorrupt,corrupt=70000/st/file.bin" -H "Range: bytes=70001-"
check "proxy: corrupt, range past it" 206 0 "$(want_part 70001 $size)"
get "$proxy/upextra,extra=5/st/file.bin"
check "proxy: extra" 200 0 "$work/want/extra"
get "$proxy/upextra,extra=5/st/file.bin" -H "Range: bytes=$size-"
check "proxy: extra from the file's end (nginx says 416)" 206 0 "$work/want/x5"
check_header "proxy: extra from the file's end" Content-Range "bytes $size-$((size + 4))/$((size + 5))"
get "$proxy/upextra,extra=5/st/file.bin" -H "Range: bytes=$((size + 5))-"
check "proxy: extra, past the longer end" 416 0
get "$proxy/upnorange,norange/st/file.bin" -H "Range: bytes=1000-"
check "proxy: norange" 200 0 "$file"
get "$proxy/upstall,stall=0.2,cut=10,only=file.bin/st/file.bin"
check "proxy: short stall, then cut" 200 18 "$(want_part 0 10)"
get "$proxy/upstall,stall=0.2,cut=10,only=file.bin/st/other.bin"
check "proxy: only the path named meets the faults" 200 0 "$file"

start_proxy "$work/proxy-nowhere" "http://127.0.0.1:$(cat "$servers/refusing-port")/"
get "$proxy/x/st/file.bin"
check "proxy: an upstream that refuses" 502 0
logs="$servers/log"

# ---- Refusing port, restart and stop ---------------------------------------------------------------
# Ended (a zombie waiting for its parent counts as ended).
alive() { local stat; stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1; [[ "${stat##*) }" != Z* ]]; }
get "http://127.0.0.1:$(cat "$servers/refusing-port")/x/y"
check "the refusing port" 000 7
old_pid="$(cat "$servers/pid")"; old_nginx="$(cat "$servers/nginx/nginx.pid")"
bash "$src/tools/servers/servers.sh" start "$servers" >/dev/null || fail "restart failed"
alive "$old_pid" && fail "restart left the old test server running"
alive "$old_nginx" && fail "restart left the old nginx running"
base="http://127.0.0.1:$(cat "$servers/port")"
[ -e "$servers/log/busy.log" ] && fail "restart kept the old logs"
get "$base/busy,busy=2/st/file.bin"
check "after a restart the counters start again" 503 0
get "http://127.0.0.1:$(cat "$servers/nginx/port")/st/file.bin"
check "nginx after a restart" 200 0 "$file"
pids="$(cat "$servers/pid") $(cat "$servers/nginx/nginx.pid")"; ports="$base http://127.0.0.1:$(cat "$servers/nginx/port")"
bash "$src/tools/servers/servers.sh" stop "$servers" >/dev/null || fail "stop failed"
for pid in $pids; do alive "$pid" && fail "stop left process $pid running"; done
for url in $ports; do get "$url/x/y"; [ "$rc" = 7 ] || fail "after stop, $url still answers (curl exit $rc)"; done
[ -e "$servers/port" ] || [ -e "$servers/nginx/port" ] && fail "stop left a port file"

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "ok"
