#!/bin/bash
# Runs every libFuzzer target of a VEK_FUZZ build for a while.
#   fuzz/run-fuzzers.sh BUILD_DIR SECONDS [PARALLEL] [NAME...]
# New inputs go to fuzz/findings/<name>/corpus (ignored by git), crashes,
# leaks and timeouts to fuzz/findings/<name>/ as crash-*, leak-*, timeout-*;
# the committed seeds in fuzz/<name>/corpus are only read. A finding worth
# keeping is copied into the committed corpus by hand once it is fixed.
# Prints executions per second and coverage per target; exits 1 on a finding.
set -u

build_dir=${1:?build folder}
seconds=${2:-60}
parallel=${3:-4}
shift 3 2>/dev/null || shift $#
fuzz_dir=$(cd "$(dirname "$0")" && pwd)
findings=$fuzz_dir/findings

if [ $# -gt 0 ]; then
    names="$*"
else
    names=$(for dir in "$fuzz_dir"/*/corpus; do basename "$(dirname "$dir")"; done)
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:print_stacktrace=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$fuzz_dir/lsan.supp:print_suppressions=0}
export QT_QPA_PLATFORM=offscreen
# The cache and action-list targets write their files on every input; in
# memory that is ten times faster than on disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi

run_one() {
    local name=$1
    local binary=$build_dir/fuzz/fuzz_$name
    local out=$findings/$name
    mkdir -p "$out/corpus"
    if [ ! -x "$binary" ]; then
        echo "missing binary $binary" > "$out/log.txt"
        return 2
    fi
    local dict=()
    if [ -f "$fuzz_dir/$name/$name.dict" ]; then
        dict=(-dict="$fuzz_dir/$name/$name.dict")
    fi
    "$binary" "$out/corpus" "$fuzz_dir/$name/corpus" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$out/" "${dict[@]}" \
        > "$out/log.txt" 2>&1
}

run_and_record() {
    run_one "$1"
    echo $? > "$findings/$1/status"
}

summary() {
    local name=$1 status=$2
    local log=$findings/$name/log.txt
    local last execs
    last=$(grep -E '#[0-9]+.*cov: ' "$log" 2>/dev/null | tail -1)
    execs=$(grep -E '^stat::average_exec_per_sec' "$log" 2>/dev/null | awk '{print $2}')
    printf '%-22s %-7s exec/s=%-8s %s\n' "$name" "$status" "${execs:-?}" \
        "$(echo "$last" | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9a-zA-Z]+')"
}

failed=0
running=0
for name in $names; do
    while [ "$running" -ge "$parallel" ]; do
        wait -n
        running=$((running - 1))
    done
    mkdir -p "$findings/$name"
    rm -f "$findings/$name/status"
    run_and_record "$name" &
    running=$((running + 1))
done
wait

echo "fuzzing results (${seconds}s each):"
for name in $names; do
    if [ "$(cat "$findings/$name/status" 2>/dev/null)" = 0 ]; then
        summary "$name" ok
    else
        summary "$name" FINDING
        ls "$findings/$name" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | sed "s|^|    $findings/$name/|"
        failed=1
    fi
done
exit $failed
