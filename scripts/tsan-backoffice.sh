#!/bin/bash
# ThreadSanitizer run of the back-office tests (not part of `make test`).
# Builds them with clang -fsanitize=thread in build-tsan and runs each with a
# preloaded library that shows the checker the ordering Qt's mutexes, event
# queues and thread pool give (Debian's Qt is not built for the checker; see
# scripts/tsan/qt-sync-hooks.cpp). Accesses made inside Qt and the system
# libraries themselves are not checked (ignore_noninstrumented_modules).
# Logs go to build-tsan/tsan-logs/; the exit status is 1 when a test fails
# or a race is reported.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TSAN_BUILD_DIR:-build-tsan}
jobs=${JOBS:-3}
tests=(tst_records_reading tst_records_route tst_records_fare tst_records_action tst_records_account
       tst_records_dbservice tst_cache_utils tst_cache_race tst_route_manager tst_fare_manager
       tst_connector tst_database tst_action_record_list tst_action_list_manager tst_action_delivery
       tst_action_killed tst_serial_worker)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG -fsanitize=thread -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
    -DVEK_BUILD_BENCH=OFF $(command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache) >/dev/null
cmake --build "$build" -j"$jobs" --target "${tests[@]}" action_killed_helper
hooks="$PWD/$build/libqt-sync-hooks.so"
clang++ -shared -fPIC -O1 -std=c++17 -Wall -Wextra $(pkg-config --cflags Qt5Core) \
    scripts/tsan/qt-sync-hooks.cpp -o "$hooks" $(pkg-config --libs Qt5Core) -ldl

logs="$PWD/$build/tsan-logs"
mkdir -p "$logs"
status=0
for name in "${tests[@]}"; do
    exe=$(find "$build/tests" -type f -name "$name" -perm -u+x | head -n1)
    rc=0
    (cd "$(dirname "$exe")" && QT_QPA_PLATFORM=offscreen QT_FORCE_STDERR_LOGGING=1 TZ=UTC \
        TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 ignore_noninstrumented_modules=1" \
        LD_PRELOAD="$hooks" "./$name") >"$logs/$name.log" 2>&1 || rc=$?
    races=$(grep -c 'WARNING: ThreadSanitizer' "$logs/$name.log" || true)
    echo "$name: exit $rc, $races report(s)"
    [ "$rc" -eq 0 ] && [ "$races" -eq 0 ] || status=1
done
exit $status
