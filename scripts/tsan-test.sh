#!/usr/bin/env bash
# The concurrency tests (thread pool and queues, main queue, cancellable jobs, the parallel
# dehaze and inpainting passes, the service's worker pool) built with ThreadSanitizer.
# Qt-based tests are left out: Qt itself is not instrumented.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
cd "$root"
cmake --preset tsan >/dev/null
targets=(platform_tests long_jobs_tests dehaze_tests inpaint_tests service_tests)
echo "==> Building (preset tsan): ${targets[*]}"
cmake --build --preset tsan -j "$(nproc)" --target "${targets[@]}"
# (The test support runs OpenCV's parallel loops on the calling thread in this build: its TBB
# workers synchronise in ways ThreadSanitizer cannot see.)
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/.ci/tsan.supp"
status=0
for t in "${targets[@]}"; do
    bin=$(find build/tsan/tests -type f -name "$t" -perm -u+x | head -1)
    echo "==> $t"
    # The end-to-end client tests run lumora-cli's Qt network session: left out with Qt.
    filter="*"
    [ "$t" = service_tests ] && filter="-ClientEndToEnd.*"
    "$bin" --gtest_brief=1 --gtest_filter="$filter" || status=1
done
exit $status
