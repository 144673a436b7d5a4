#!/usr/bin/env bash
# Installs, builds and runs every test suite: the native tests of the dev and asan builds, a
# short run of every fuzz target, the threaded native tests under ThreadSanitizer, the page's
# tests, the Windows core's tests under Wine, and the end-to-end tests of the real window (under
# Xvfb when there is no display); then prints the window and gateway benchmarks' figures once
# with small counts. Every suite runs even when an earlier one fails; the exit status is
# non-zero when any of them failed. The benchmarks assert nothing: one that cannot run is
# reported, not counted.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/xvfb.sh
trap stop_xvfb EXIT

bash scripts/setup.sh
bash scripts/dev-certs.sh build/dev-certs

cmake --preset dev
cmake --build --preset dev
cmake --preset asan
cmake --build --preset asan

# The fuzz targets (clang's libFuzzer) and the threaded tests under ThreadSanitizer; each
# preset builds only the libraries and programs that its tests need.
cmake --preset fuzz
cmake --build --preset fuzz
cmake --preset tsan
cmake --build --preset tsan

# The Windows core, cross-built with mingw-w64; its tests run under Wine.
cmake --preset windows
cmake --build --preset windows

failed=()
run_suite() {
    local name=$1
    shift
    echo "=== $name"
    if ! "$@"; then
        failed+=("$name")
    fi
}

# The native tests and the end-to-end tests run inside a private session with a test keyring
# (scripts/with-keyring.sh), so that the sealing key's keyring side is tested for real.
run_suite "native tests (dev)" bash scripts/with-keyring.sh ctest --preset dev
run_suite "native tests (asan)" bash scripts/with-keyring.sh ctest --preset asan

# Each fuzz target runs for 20 s; as many run at once as there are cores, at most all of them.
fuzz_jobs=$(nproc)
[ "$fuzz_jobs" -gt 8 ] && fuzz_jobs=8
run_suite "fuzz targets" bash scripts/with-keyring.sh ctest --preset fuzz --parallel "$fuzz_jobs"
# Instrumented threads run several times slower; on a small machine the threaded tests run one
# at a time, so that those with hundreds of threads are not starved of their time limits.
tsan_jobs=$(( $(nproc) / 2 ))
[ "$tsan_jobs" -lt 1 ] && tsan_jobs=1
[ "$tsan_jobs" -gt 4 ] && tsan_jobs=4
run_suite "native tests (tsan)" bash scripts/with-keyring.sh ctest --preset tsan --parallel "$tsan_jobs"
run_suite "page tests" bash -c 'cd ui && npm test'

# Under Wine, in a prefix of this run's own: it is made once, before the first test.
bash scripts/wine-run.sh --stop
rm -rf build/windows/wine-prefix
run_suite "native tests (windows, under wine)" ctest --preset windows
echo "=== Windows tests that do not hold there, with their reasons"
grep -ahoE '(not on Windows|does not hold under Wine): .*' build/windows/Testing/Temporary/LastTest.log | sort | uniq -c || true
bash scripts/wine-run.sh --stop

echo "=== brotli sizes of the embedded script and style sheet"
grep -E '^/assets/.*\.(js|css) ' build/dev/ui-sizes.txt

start_xvfb
run_suite "end-to-end tests" bash scripts/with-keyring.sh node --test --test-concurrency=1 e2e/

echo "=== benchmark figures (one run each, 3 s idle; figures, not tests)"
build/dev/bench/window_bench 1 3 || echo "window_bench could not run" >&2
build/dev/bench/gateway_bench 20 || echo "gateway_bench could not run" >&2

if [ ${#failed[@]} -gt 0 ]; then
    printf 'failed: %s\n' "${failed[@]}" >&2
    exit 1
fi
echo "all test suites passed"
