#!/usr/bin/env bash
# Builds the libFuzzer harnesses (fuzz/) and runs each for SECONDS (default 60) from a copy of
# its seed corpus. Any crash, leak, timeout or out-of-memory fails the run; the input that
# caused it is kept in build/fuzz/findings/ (turn it into a regression test).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
bash "$root/scripts/setup.sh"
cd "$root"
cmake --preset fuzz >/dev/null
harnesses=(decode exif reply)
echo "==> Building (preset fuzz)"
cmake --build --preset fuzz -j "$(nproc)" --target "${harnesses[@]/#/fuzz_}"
mkdir -p build/fuzz/findings
status=0
for name in "${harnesses[@]}"; do
    work=$(mktemp -d)
    cp fuzz/corpus/"$name"/* "$work"/
    echo "==> fuzz_$name for ${seconds} s"
    if ! build/fuzz/fuzz/fuzz_"$name" "$work" -max_total_time="$seconds" -rss_limit_mb=4096 \
        -timeout=30 -max_len=65536 -print_final_stats=1 \
        -artifact_prefix=build/fuzz/findings/"$name"- >build/fuzz/fuzz_"$name".log 2>&1; then
        status=1
        tail -60 build/fuzz/fuzz_"$name".log
    else
        grep -E '^stat::number_of_executed_units|^stat::new_units_added' build/fuzz/fuzz_"$name".log || true
    fi
    rm -rf "$work"
done
exit $status
