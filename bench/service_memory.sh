#!/usr/bin/env bash
# The service's memory under the document cache: requests spread over several documents
# whose entries together exceed the cache's bound. Prints the resident size after the
# requests next to the bound plus one request's working set (the peak of a service that ran
# one request with the cache off), and fails when it is over.
#   bench/service_memory.sh [BUILD_FOLDER]   (QORVA_SIZE=2000x1500, QORVA_BOUND_MB=256,
#                                             QORVA_DOCUMENTS=5, QORVA_REQUESTS=100)
set -euo pipefail
build=${1:-build}
sim=$build/app/qorva-sim
cli=$build/tools/qorva
for program in "$sim" "$cli"; do
    [ -x "$program" ] || { echo "service_memory: $program is missing; build first" >&2; exit 1; }
done
size=${QORVA_SIZE:-2000x1500}
bound=${QORVA_BOUND_MB:-256}
documents=${QORVA_DOCUMENTS:-5}
requests=${QORVA_REQUESTS:-100}
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-4} OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

work=$(mktemp -d)
service_pid=
stop() {
    if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
        kill "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
    service_pid=
}
trap 'stop; rm -rf "$work"' EXIT
chmod 700 "$work"
mkdir "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime

"$cli" make-sample --size "$size" "$work/s" >/dev/null 2>&1
for d in $(seq 1 "$documents"); do cp "$work/s/in/sample.qlw" "$work/s/in/d$d.qlw"; done
cp "$sim" "$work/s/qorva-sim"
sleep 2.5 # files younger than two seconds are read but not kept

kib() { sed -n "s/^$2:[[:space:]]*\([0-9]*\) kB$/\1/p" "/proc/$1/status"; }

start() { # cache megabytes
    sed -i '/^\[Cache\]/,$d' "$work/s/sim.ini"
    printf '[Cache]\nMaxMegabytes=%s\n' "$1" >>"$work/s/sim.ini"
    "$work/s/qorva-sim" 2>/dev/null &
    service_pid=$!
    local deadline=$((SECONDS + 20))
    until "$cli" send --company Sample --slot 0 "0 9 none.qlw" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || { echo "service_memory: the service did not answer" >&2; exit 1; }
        sleep 0.2
    done
}

start 0
"$cli" send --company Sample --slot 0 "1 0 d1.qlw stripes.tex;150;0;0,1 damask.png;0;1;0"
single=$(kib "$service_pid" VmHWM)
stop

start "$bound"
for r in $(seq 1 "$requests"); do
    "$cli" send --company Sample --slot 0 "$r 0 d$(( (r - 1) % documents + 1 )).qlw stripes.tex;150;0;0,1 damask.png;0;1;0"
done
resident=$(kib "$service_pid" VmRSS)
peak=$(kib "$service_pid" VmHWM)
stop
[ -s "$work/s/out-sim/$requests.jpg" ] || { echo "service_memory: no output for the last request" >&2; exit 1; }

limit=$((bound * 1024 + single))
echo "one request, cache off: peak $((single / 1024)) MB"
echo "after $requests requests over $documents documents, bound $bound MB: resident $((resident / 1024)) MB, peak $((peak / 1024)) MB"
echo "bound + one request's working set: $((limit / 1024)) MB"
[ "$resident" -le "$limit" ]
