#!/usr/bin/env bash
# Writes the bundled sample into BUILD_FOLDER/sample, starts the service there, sends it the
# sample request as the host would, stops it and says where the picture is. The service
# reads sim.ini from its own folder, so a copy of it runs beside the sample's sim.ini, in a
# private runtime folder, so that it never meets a service already running for this user.
set -euo pipefail
build=${1:?usage: run-sample.sh BUILD_FOLDER}
sim=$build/app/qorva-sim
cli=$build/tools/qorva
for program in "$sim" "$cli"; do
    [ -x "$program" ] || { echo "run-sample: $program is missing; build first" >&2; exit 1; }
done

sample=$(cd "$build" && pwd)/sample
runtime=$(mktemp -d)
service_pid=
cleanup() {
    if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
        kill "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
    rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
rm -rf "$sample"
"$cli" make-sample "$sample" >/dev/null
cp "$sim" "$sample/qorva-sim"
request=$(cat "$sample/request.txt")
picture=$sample/out-sim/1.jpg

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# Worker threads that busy-wait between parallel loops crawl on a loaded machine.
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}
"$sample/qorva-sim" 2>/dev/null &
service_pid=$!

# The service is up once its slot answers; a request it drops at once (mode 9) proves it.
deadline=$((SECONDS + 20))
until "$cli" send --company Sample --slot 0 "0 9 none.qlw" 2>/dev/null; do
    if ! kill -0 "$service_pid" 2>/dev/null; then
        echo "run-sample: the service stopped before it answered" >&2
        exit 1
    fi
    if [ $SECONDS -ge $deadline ]; then
        echo "run-sample: the service did not answer within 20 s" >&2
        exit 1
    fi
    sleep 0.2
done
echo "run-sample: service Sim_Sample0 is up; sending: $request"
started=$SECONDS
"$cli" send --company Sample --slot 0 "$request"

kill "$service_pid"
wait "$service_pid" 2>/dev/null || true
service_pid=
echo "run-sample: service stopped"

if [ ! -s "$picture" ]; then
    echo "run-sample: the service wrote no picture ($picture is missing)" >&2
    exit 1
fi
echo "run-sample: rendered in $((SECONDS - started)) s; the picture is $picture"
