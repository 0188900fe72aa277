#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The GUI's cost while it is left running: CPU of the wattline process (a share of one core) and
# the repaint rate, against wattline-sim paced at 115200 baud, for
#   - the real-time graph: "Graphs and Tests" at 1400 x 600 running the real-time voltage graph;
#   - the tracer: the tracer window open while the simulated source is detached and attached
#     again every few tens of milliseconds, a flood of trace frames.
# Run by hand, not by CTest:
#
#     bench/gui_cpu.sh [BUILD_DIR] [SECONDS] [RUNS] [graph|tracer]   (defaults: build 20 3, both)
#
# Each case runs RUNS times; the median is printed beside its goal, with /proc/loadavg.
# Needs xvfb-run (or an existing $DISPLAY). The program is driven by its developer hooks:
# WATTLINE_BENCH_OPEN=graph|tracer opens the window (and starts the graph) once the tester is
# connected; WATTLINE_BENCH_PAINT_LOG=FILE keeps the process id and paint counts in FILE.
# Configuration, history and announcements go to a temporary folder, never the user's.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-20}
runs=${3:-3}
only=${4:-}
warmup=4

work=$(mktemp -d)
pids=()
cleanup() {
    [ -f "$work/paints" ] && stop "$(paints "$work/paints" pid)"
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.data"
export XDG_RUNTIME_DIR="$work/run" WATTLINE_TESTER_DIR="$work/run/testers"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR" "$WATTLINE_TESTER_DIR"
hz=$(getconf CLK_TCK)
# A serial of this run's own: the copies of one user share a registry of testers in use.
serial=KTPDB$(printf '%04d' $((RANDOM % 10000)))

# utime + stime of a process, in clock ticks.
cpu_ticks() {
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

paints() {
    awk -v key="$2" '$1 == key { print $2 }' "$1"
}

wait_for() {  # FILE PATTERN TRIES
    for _ in $(seq "$3"); do
        if grep -q "$2" "$1" 2>/dev/null; then
            return 0
        fi
        sleep 0.2
    done
    echo "timed out waiting for '$2' in $1" >&2
    return 1
}

# Ends the program as Ctrl+C would, or for good when a dialog holds it.
stop() {
    kill "$1" 2>/dev/null || return 0
    for _ in $(seq 30); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -9 "$1" 2>/dev/null || true
}

# One run: writes "CPU_PERCENT REPAINTS_PER_SECOND" to $work/result.
measure() {  # CASE
    local case=$1 log="$work/paints" sim gui
    rm -f "$log" "$work/sim.out" "$work/gui.out"
    if [ "$case" = tracer ]; then
        # Commands come through a pipe, so that the flood starts once the tracer is open.
        rm -f "$work/commands"
        mkfifo "$work/commands"
        "$build/sim/wattline-sim" --serial "$serial" --paced --interactive \
            <"$work/commands" >"$work/sim.out" 2>&1 &
        exec 3>"$work/commands"
    else
        "$build/sim/wattline-sim" --serial "$serial" --paced >"$work/sim.out" 2>&1 &
    fi
    sim=$!
    pids+=("$sim")
    wait_for "$work/sim.out" /dev/pts/ 50

    local display=(xvfb-run -a -s "-screen 0 1920x1200x24")
    if [ -n "${DISPLAY:-}" ] || ! command -v xvfb-run >/dev/null; then
        display=()
    fi
    WATTLINE_BENCH_OPEN=$case WATTLINE_BENCH_PAINT_LOG=$log \
        "${display[@]}" "$build/app/wattline" >"$work/gui.out" 2>&1 &
    gui=$!
    pids+=("$gui")
    wait_for "$log" '^pid' 100
    local pid key
    pid=$(paints "$log" pid)
    key=$([ "$case" = tracer ] && echo traceList || echo graphArea)
    # The window is open once it has painted; then a few seconds for the graph to fill.
    local tries=0
    until [ "$(paints "$log" "$key")" -gt 0 ] 2>/dev/null; do
        if [ $((tries += 1)) -gt 150 ]; then
            echo "the $case window did not open (see $work/gui.out)" >&2
            exit 1
        fi
        sleep 0.2
    done
    local flood=
    if [ "$case" = tracer ]; then
        # Detach and attach the source again and again: every attach is a negotiation.
        (
            while sleep 0.03; do
                echo detach
                sleep 0.03
                echo attach
            done
        ) >&3 &
        flood=$!
        pids+=("$flood")
    fi
    sleep "$warmup"

    # CPU over the wall-clock interval; paints over the log's own times (written every second).
    local t0 c0 p0 s0 m0 t1 c1 p1 s1 m1
    t0=$(date +%s.%N)
    c0=$(cpu_ticks "$pid")
    p0=$(paints "$log" "$key")
    s0=$(paints "$log" traceScrollBar)
    m0=$(paints "$log" time_ms)
    sleep "$seconds"
    t1=$(date +%s.%N)
    c1=$(cpu_ticks "$pid")
    p1=$(paints "$log" "$key")
    s1=$(paints "$log" traceScrollBar)
    m1=$(paints "$log" time_ms)
    awk -v c="$((c1 - c0))" -v hz="$hz" -v t="$(echo "$t1 - $t0" | bc)" -v p="$((p1 - p0))" \
        -v s="$((s1 - s0))" -v ms="$((m1 - m0))" \
        'BEGIN { printf "%.1f %.1f %.1f\n", 100 * c / hz / t, 1000 * p / ms, 1000 * s / ms }' \
        >"$work/result"

    if [ -n "$flood" ]; then
        kill "$flood" 2>/dev/null || true
        wait "$flood" 2>/dev/null || true
        exec 3>&-
    fi
    stop "$pid"
    wait "$gui" 2>/dev/null || true
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
    pids=()
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

report() {  # CASE LABEL CPU_GOAL
    local cpus=() rates=() bars=() cpu rate bar extra=
    for run in $(seq "$runs"); do
        measure "$1"
        read -r cpu rate bar <"$work/result"
        echo "  $2 run $run: $cpu % of a core, $rate repaints/s (load $(cut -d' ' -f1-3 /proc/loadavg))" >&2
        cpus+=("$cpu")
        rates+=("$rate")
        bars+=("$bar")
    done
    # The tracer's scroll bar follows new lines on its own, about ten times a second.
    if [ "$1" = tracer ]; then
        extra=", scroll bar $(printf '%s\n' "${bars[@]}" | median) paints/s"
    fi
    printf '%s: %s %% of a core (goal <= %s %%), %s repaints/s (goal <= 30)%s\n' "$2" \
        "$(printf '%s\n' "${cpus[@]}" | median)" "$3" "$(printf '%s\n' "${rates[@]}" | median)" \
        "$extra"
}

echo "median of $runs runs of $seconds s; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$only" = tracer ] || report graph "realtime graph" 10
[ "$only" = graph ] || report tracer "tracer under a flood" 8
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
