# Sourced by tools/tests/network-faults.sh, which starts and stops servers of its own.
#   running_pid PID_FILE PATTERN  prints the pid in PID_FILE while that process's command line holds
#                                 PATTERN (a pid left from before a reboot may belong to anything)
#   alive PID                     true while the process runs
#   stop_running PID_FILE PATTERN ends that process: TERM, up to 5 s, then KILL

running_pid() {
  local pid
  pid="$(cat "$1" 2>/dev/null)" || return 1
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline" | grep -qE -- "$2" || return 1
  echo "$pid"
}

# A process that has ended but whose parent has not collected it yet (a zombie) counts as gone:
# where the init process collects late, waiting for it would only cost time.
alive() { local stat; stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1; [[ "${stat##*) }" != Z* ]]; }

stop_running() {
  local pid
  if pid="$(running_pid "$1" "$2")"; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do alive "$pid" || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null || true
  fi
}
