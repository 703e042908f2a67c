#!/usr/bin/env bash
# Whole-program figures on the demo checkout under Xvfb: time from starting
# the launcher until the window requests the engine's page, and the resident
# memory of the launcher once the page shows. Build first (tools/build).
#   bench/startup.sh [runs] [engine-cpu-ms]
# The second figure gives the stand-in engine the processor time a real
# engine's interpreter spends on start (default 0). SP_BENCH_LAUNCHER=PATH
# times another build of the launcher.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5} engine_cpu_ms=${2:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xvfb-run -a -s "-screen 0 1280x900x24" bash -s "$root" "$work" "$runs" "$engine_cpu_ms" <<'SCRIPT'
root=$1 work=$2 runs=$3 engine_cpu_ms=$4
# Waiting without starting a process every 10 ms, which would compete with
# the start it times: a read with a time-out on a pipe nobody writes to.
mkfifo "$work/never"
exec {never_fd}<>"$work/never"
pause() { read -r -t 0.01 -u "$never_fd" _ || true; }
asked_for_page() {
  local line
  [ -e "$1" ] || return 1
  while IFS= read -r line; do [[ $line == *" /local"* ]] && return 0; done < "$1"
  return 1
}
for run in $(seq "$runs"); do
  log="$work/requests-$run"
  start=$(date +%s%N)
  XDG_DATA_HOME="$work/data" PATH="$root/build/demo/bin:$PATH" SKEINPATH_ENGINE_REPO="$root/demo" \
    SP_STANDIN_REQUEST_LOG="$log" SP_STANDIN_START_CPU_MS="$engine_cpu_ms" \
    "${SP_BENCH_LAUNCHER:-$root/build/skeinpath-desktop}" 2>/dev/null & pid=$!
  until asked_for_page "$log"; do pause; done
  shown=$(date +%s%N)
  sleep 1
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  tree=$(pgrep -P "$pid" || true)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  # The next start must not share the cores with this one's ending.
  for left in $tree; do while [ -e "/proc/$left" ]; do pause; done; done
  echo "run $run: engine page requested after $(( (shown - start) / 1000000 )) ms, launcher RSS ${rss} KiB"
  echo "$(( (shown - start) / 1000000 ))" >> "$work/times"
done
sort -n "$work/times" | awk '{ v[NR] = $1 } END { print "median: " v[int((NR + 1) / 2)] " ms" }'
SCRIPT
