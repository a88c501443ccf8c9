#!/usr/bin/env bash
# Colourways in bulk: requests over the sample at 4000 x 3000, each with another design, run
# as one batch with the document cache off, one with it on, and one with it on keeping grid
# warps too (--keep-warps), side by side. Every output must be the same bytes in all of them;
# the cached batches' requests are timed against the uncached ones. The three batches take
# turns QORVA_ROUNDS times (default 3), and each request's time is its median over the rounds:
# a shared machine drifts over seconds, and a single pass puts that drift into the ratios.
#   bench/colourway_batch.sh [BUILD_FOLDER]     (default build; QORVA_REQUESTS=20, QORVA_SIZE=4000x3000)
set -euo pipefail
build=${1:-build}
cli=$build/tools/qorva
[ -x "$cli" ] || { echo "colourway_batch: $cli is missing; build first" >&2; exit 1; }
count=${QORVA_REQUESTS:-20}
rounds=${QORVA_ROUNDS:-3}
size=${QORVA_SIZE:-4000x3000}
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-4} OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cli" make-sample --size "$size" "$work/s" >/dev/null 2>&1
kinds=(stripes check twill)
: >"$work/batch.txt"
for i in $(seq 1 "$count"); do
    "$cli" make-design --kind "${kinds[i % 3]}" --colours $((2 + i % 15)) --size 512x512 \
        "$work/s/designs/c$i.tex" >/dev/null 2>&1
    # Every other request moves the new design to the second layer and the sample's own
    # design to the first.
    if [ $((i % 2)) -eq 0 ]; then
        echo "$i 0 sample.qlw c$i.tex;150;0;0,1 damask.png;0;1;0" >>"$work/batch.txt"
    else
        echo "$i 0 sample.qlw damask.png;0;0;0,1 c$i.tex;150;1;0" >>"$work/batch.txt"
    fi
done
# The cache keeps only files left unchanged for two seconds before their read.
sleep 2.5

# Seconds per request, to the millisecond, from the batch's report: one JSON line per request.
times() { sed -n 's/.*"seconds":\([0-9.e+-]*\).*/\1/p' "$1"; }

run() { # name, round, cache megabytes, more options
    "$cli" render --settings "$work/s/sim.ini" --cache-mb "$3" "${@:4}" --batch "$work/batch.txt" \
        --report "$work/$1.$2.jsonl" 2>"$work/$1.log"
    mkdir -p "$work/$1.$2"
    mv "$work/s/out-sim/"*.jpg "$work/$1.$2/"
}
for r in $(seq 1 "$rounds"); do
    run cold "$r" 0
    run warm "$r" 1024
    run kept "$r" 1024 --keep-warps
done

# Every output of every batch against the first uncached one.
same=0
for f in "$work/cold.1/"*.jpg; do
    name=$(basename "$f")
    ok=1
    for r in $(seq 1 "$rounds"); do
        for mode in cold warm kept; do
            cmp -s "$f" "$work/$mode.$r/$name" || ok=0
        done
    done
    same=$((same + ok))
done
grep '^cache:' "$work/warm.log"
# Each request's median over the rounds, per mode.
medians() { # mode
    for r in $(seq 1 "$rounds"); do times "$work/$1.$r.jsonl" | nl -ba; done |
        sort -k1,1n -k2,2g | awk -v n="$rounds" '
        { at[$1, ++seen[$1]] = $2; if ($1 > last) last = $1 }
        END { for (i = 1; i <= last; i++) print at[i, int((n + 1) / 2)] }'
}
medians cold >"$work/cold.median"
medians warm >"$work/warm.median"
medians kept >"$work/kept.median"
echo "each request's median of $rounds rounds"
paste "$work/cold.median" "$work/warm.median" "$work/kept.median" |
    awk -v same="$same" -v count="$count" '
    { cold[NR] = $1; warm[NR] = $2; kept[NR] = $3; coldSum += $1
      if (NR > 1) { warmSum += $2; keptSum += $3; if ($2 / $1 > worst) worst = $2 / $1; if ($3 / $1 > keptWorst) keptWorst = $3 / $1 } }
    END {
        printf "request  cold s  cached s  ratio  warps kept s  ratio\n"
        for (i = 1; i <= NR; i++)
            printf "%7d  %6.3f  %8.3f  %5.2f  %12.3f  %5.2f\n", i, cold[i], warm[i], warm[i] / cold[i], kept[i], kept[i] / cold[i]
        printf "outputs byte-identical: %d of %d\n", same, count
        printf "mean cold %.3f s; mean cached (requests 2..%d) %.3f s; ratio %.2f; worst %.2f\n",
               coldSum / NR, NR, warmSum / (NR - 1), (warmSum / (NR - 1)) / (coldSum / NR), worst
        printf "warps kept: mean cached (requests 2..%d) %.3f s; ratio %.2f; worst %.2f\n",
               NR, keptSum / (NR - 1), (keptSum / (NR - 1)) / (coldSum / NR), keptWorst
        exit (same == count ? 0 : 1)
    }'
