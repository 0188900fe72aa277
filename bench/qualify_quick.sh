#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How long `wattline-cli qualify --quick` takes on a 6-profile charger (the simulated good-65w:
# 4 fixed profiles and 2 PPS profiles at three voltages each). Run by hand, not by CTest:
#
#     bench/qualify_quick.sh [BUILD_DIR] [PRESET]
#
# Prints the time and the check count; exits 1 when the run fails or takes 2 minutes or more.
set -euo pipefail
build=${1:-build}
preset=${2:-good-65w}
limit_s=120

work=$(mktemp -d)
export WATTLINE_TESTER_DIR="$work/testers"
mkdir -m 700 "$WATTLINE_TESTER_DIR"
"$build/sim/wattline-sim" --source "$preset" >"$work/sim.out" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do
    port=$(grep -o '/dev/pts/[0-9]*' "$work/sim.out" | head -n 1 || true)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "wattline-sim did not start" >&2; exit 1; }

start=$(date +%s.%N)
status=0
"$build/cli/wattline-cli" --port "$port" qualify --quick >"$work/lines.txt" || status=$?
end=$(date +%s.%N)
seconds=$(echo "$end - $start" | bc)
checks=$(grep -c ',\(PASS\|FAIL\|SKIPPED\),' "$work/lines.txt" || true)
profiles=$(cut -d: -f1 "$work/lines.txt" | sort -u | wc -l)
printf 'qualify --quick on %s: %d profiles, %d checks, %.1f s, exit %d\n' \
    "$preset" "$profiles" "$checks" "$seconds" "$status"
if [ "$status" -ne 0 ]; then
    cat "$work/lines.txt" >&2
    exit 1
fi
if [ "$(echo "$seconds >= $limit_s" | bc)" -eq 1 ]; then
    echo "slower than $limit_s s" >&2
    exit 1
fi
