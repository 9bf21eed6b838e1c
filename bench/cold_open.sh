#!/bin/sh
# The editor's first opening in a fresh process, as a musician meets it when the host
# first shows the plug-in's window: one process per measurement, pinned to one core,
# under a virtual display. Prints each run's wall and CPU time, then their medians and
# ranges. The scale is the editor's, in percent (50: the default size, 100: full size).
#
# usage: bench/cold_open.sh [build folder] [runs] [core] [scale percent]
set -eu
build=${1:-build}
runs=${2:-9}
core=${3:-0}
scale=${4:-50}
bench="$build/bench/bench_EditorBench"
[ -x "$bench" ] || { echo "no $bench: build the target bench_EditorBench first" >&2; exit 1; }

results=$(mktemp)
trap 'rm -f "$results"' EXIT

i=0
while [ "$i" -lt "$runs" ]; do
    xvfb-run -a taskset -c "$core" "$bench" --benchmark_filter="^firstOpeningInAFreshProcess/scale_percent:$scale/" \
        --benchmark_format=csv 2>/dev/null | awk -F, '/^"firstOpening/ { printf "%.1f %.1f\n", $3, $4 }' >> "$results"
    i=$((i + 1))
done

awk '{ printf "run %d: wall %6.1f ms  cpu %6.1f ms\n", NR, $1, $2 }' "$results"
for column in 1 2; do
    name=$( [ "$column" = 1 ] && echo wall || echo cpu )
    sort -n -k"$column","$column" "$results" | awk -v c="$column" -v name="$name" \
        '{ v[NR] = $c } END { if (NR == 0) exit 1; m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
           printf "%s: median %.1f ms, range %.1f to %.1f ms over %d runs\n", name, m, v[1], v[NR], NR }'
done
