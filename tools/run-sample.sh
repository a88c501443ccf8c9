#!/usr/bin/env bash
# Starts the service from the build folder, sends it one request and stops it.
# The service reads sim.ini from its own folder, so it runs as a copy in a temporary
# folder with a sim.ini of its own, and in a private runtime folder, so that it never
# meets a service already running for this user.
set -euo pipefail
build=${1:?usage: run-sample.sh BUILD_FOLDER}
sim=$build/app/qorva-sim
cli=$build/tools/qorva
for program in "$sim" "$cli"; do
    [ -x "$program" ] || { echo "run-sample: $program is missing; build first" >&2; exit 1; }
done

work=$(mktemp -d)
service_pid=
cleanup() {
    if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
        kill "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$work/bin" "$work/runtime" "$work/in" "$work/designs" "$work/out-sim" "$work/out-zoom"
chmod 700 "$work/runtime"
cp "$sim" "$work/bin/qorva-sim"
cat >"$work/bin/sim.ini" <<INI
[Company]
Name=Sample
[Directory]
Pattern=$work/designs/
InPath=$work/in/
OutPathForSim=$work/out-sim/
OutPathForZoom=$work/out-zoom/
[Size]
SimWidth=800
SimHeight=600
ZoomWidth=1600
ZoomHeight=1200
INI

export XDG_RUNTIME_DIR=$work/runtime
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
"$work/bin/qorva-sim" &
service_pid=$!

# The service is up once its slot answers; a request that does nothing proves it.
request="1 0 sample.qlw"
deadline=$((SECONDS + 20))
until "$cli" send --company Sample --slot 0 "$request" 2>/dev/null; do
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
echo "run-sample: service Sim_Sample0 took and finished the request '$request'"

# Rendering the bundled sample comes with the job runner; until then no output is written.
if ls "$work/out-sim/"*.jpg >/dev/null 2>&1; then
    echo "run-sample: output written: $(ls "$work/out-sim/")"
else
    echo "run-sample: no output picture yet (the job runner does not render so far)"
fi

kill "$service_pid"
wait "$service_pid" 2>/dev/null || true
service_pid=
echo "run-sample: service stopped"
