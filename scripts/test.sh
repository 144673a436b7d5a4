#!/usr/bin/env bash
# Installs, builds and runs every test suite: the native tests of the dev and asan builds, a
# short run of every fuzz target, the threaded native tests under ThreadSanitizer, the page's
# tests, the Windows core's tests under Wine, the end-to-end tests of the real window (under
# Xvfb when there is no display, in the C locale), and the Debian package's build and install
# test; then prints the window, gateway and desk benchmarks' figures once with small counts.
# Every suite runs even when an earlier one fails; the exit status is
# non-zero when any of them failed. The benchmarks assert nothing: one that cannot run is
# reported, not counted.
#
# The Windows tree and the package are built in the background, at the lowest priority, beside
# the test stages that mostly wait; everything else runs one stage after another.
#
# After each stage it prints one line with the stage's wall time and the CPU time (user and
# system) of the processes it ran, e.g. "--- dev build: 312 s (cpu 580 s)", and a table of all
# of them at the end, also when a build fails and ends the run early.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/xvfb.sh

# The CPU time, in clock ticks, of this shell's finished children and everything they ran:
# fields 16 and 17 of /proc/<pid>/stat, counted after the process id and its (name).
ticks_per_second=$(getconf CLK_TCK)
children_cpu_ticks() {
    local stat
    stat=$(< "/proc/$$/stat")
    stat=${stat##*) }
    read -r -a fields <<< "$stat"
    echo $((fields[13] + fields[14]))
}

stage_lines=()
# timed NAME COMMAND...: runs the command, prints the line for its stage and returns its status.
timed() {
    local name=$1 status=0 started cpu_before took cpu line
    shift
    started=$(date +%s)
    cpu_before=$(children_cpu_ticks)
    "$@" || status=$?
    took=$(($(date +%s) - started))
    cpu=$((($(children_cpu_ticks) - cpu_before) / ticks_per_second))
    line=$(printf -- '--- %s: %d s (cpu %d s)' "$name" "$took" "$cpu")
    [ "$status" -eq 0 ] || line+=" FAILED ($status)"
    echo "$line"
    stage_lines+=("$line")
    return "$status"
}

run_started=$(date +%s)
print_summary() {
    echo "=== stage times (wall, and CPU of the processes each ran; $(nproc) cores)"
    [ ${#stage_lines[@]} -eq 0 ] || printf '%s\n' "${stage_lines[@]}"
    echo "--- total: $(($(date +%s) - run_started)) s"
}
trap 'stop_xvfb; print_summary' EXIT

timed "set-up" bash scripts/setup.sh
timed "dev certificates" bash scripts/dev-certs.sh build/dev-certs

# Each tree is configured (with any further cache settings given) and built as one stage;
# Ninja runs as many jobs as the machine has cores, plus two for the waits on the disk.
build_tree() {
    local preset=$1
    shift
    cmake --preset "$preset" "$@" && cmake --build --preset "$preset"
}
timed "dev build" build_tree dev
# The page is the same in every tree: the asan tree embeds the one the dev tree built.
timed "asan build" build_tree asan -DKELO_UI_FROM_TREE="$root/build/dev"

# The fuzz targets (clang's libFuzzer) and the threaded tests under ThreadSanitizer; each
# preset builds only the libraries and programs that its tests need.
timed "fuzz build" build_tree fuzz
timed "tsan build" build_tree tsan

# A stage that mostly waits (tests on child processes, peers and Wine) leaves the cores idle for
# much of its time; the Windows tree and the package are built beside such stages, at the lowest
# priority so that the tests they run beside keep the machine as if alone. Each is waited for
# before the first stage that needs it, and its line is printed then, with its own wall and CPU
# time; a background build that fails ends the run as a build in the foreground does.
mkdir -p build/logs
declare -A background_pid=()
in_background() {
    local name=$1
    shift
    (
        started=$(date +%s)
        status=0
        # renice rather than nice: the stage may be one of this script's functions.
        renice -n 19 -p "$BASHPID" >/dev/null
        "$@" >"build/logs/$name.log" 2>&1 || status=$?
        echo "$status $(($(date +%s) - started))" >"build/logs/$name.status"
        exit "$status"
    ) &
    background_pid[$name]=$!
}
wait_background() {
    local name=$1 status=0 cpu_before cpu took line
    cpu_before=$(children_cpu_ticks)
    wait "${background_pid[$name]}" || status=$?
    cpu=$((($(children_cpu_ticks) - cpu_before) / ticks_per_second))
    read -r _ took < "build/logs/$name.status"
    echo "=== $name (built in the background; its output follows)"
    cat "build/logs/$name.log"
    line=$(printf -- '--- %s (beside the tests): %d s (cpu %d s)' "$name" "$took" "$cpu")
    [ "$status" -eq 0 ] || line+=" FAILED ($status)"
    echo "$line"
    stage_lines+=("$line")
    return "$status"
}

# The Windows core, cross-built with mingw-w64; its tests run under Wine.
in_background "windows build" build_tree windows

failed=()
run_suite() {
    local name=$1
    shift
    echo "=== $name"
    if ! timed "$name" "$@"; then
        failed+=("$name")
    fi
}

# Most native tests wait on child processes and peers rather than compute, so twice as many
# run at once as there are cores, at most the preset's own number. Tests that share a
# RESOURCE_LOCK stay one at a time whatever the number.
cores=$(nproc)
test_jobs() {
    local jobs=$((2 * cores))
    [ "$jobs" -gt "$1" ] && jobs=$1
    echo "$jobs"
}

# The native tests and the end-to-end tests run inside a private session with a test keyring
# (scripts/with-keyring.sh), so that the sealing key's keyring side is tested for real.
run_suite "native tests (dev)" bash scripts/with-keyring.sh ctest --preset dev --parallel "$(test_jobs 8)"
run_suite "native tests (asan)" bash scripts/with-keyring.sh ctest --preset asan --parallel "$(test_jobs 8)"

# Each fuzz target runs for 20 s; as many run at once as there are cores, at most all of them.
fuzz_jobs=$cores
[ "$fuzz_jobs" -gt 8 ] && fuzz_jobs=8
run_suite "fuzz targets" bash scripts/with-keyring.sh ctest --preset fuzz --parallel "$fuzz_jobs"
# Instrumented threads run several times slower; on a small machine the threaded tests run one
# at a time, so that those with hundreds of threads are not starved of their time limits.
tsan_jobs=$((cores / 2))
[ "$tsan_jobs" -lt 1 ] && tsan_jobs=1
[ "$tsan_jobs" -gt 4 ] && tsan_jobs=4
run_suite "native tests (tsan)" bash scripts/with-keyring.sh ctest --preset tsan --parallel "$tsan_jobs"
run_suite "page tests" bash -c 'cd ui && npm test'

# Under Wine, in a prefix of this run's own: it is made once, before the first test. Now and
# then a Wine program fails to start at all (no output, ended within a blink), which says
# nothing of the code under test, so a failed test is run once more; ctest's output still
# shows every failed attempt.
wait_background "windows build"
# The package's release tree is built while the Windows tests run; it needs the dev tree's page.
in_background "package build" bash scripts/package.sh
bash scripts/wine-run.sh --stop
rm -rf build/windows/wine-prefix
run_suite "native tests (windows, under wine)" ctest --preset windows --parallel "$(test_jobs 4)" --repeat until-pass:2
echo "=== Windows tests that do not hold there, with their reasons"
grep -ahoE '(not on Windows|does not hold under Wine): .*' build/windows/Testing/Temporary/LastTest.log | sort | uniq -c || true
bash scripts/wine-run.sh --stop

echo "=== brotli sizes of the embedded script and style sheet"
grep -E '^/assets/.*\.(js|css) ' build/dev/ui-sizes.txt

# The end-to-end tests and the benchmarks have the machine to themselves.
package_built=yes
wait_background "package build" || { package_built=; failed+=("package build"); }

start_xvfb
# Under the C locale, as on many servers and remote sessions: the page must read Chinese anyway.
run_suite "end-to-end tests" env LANG=C LC_ALL=C LANGUAGE= bash scripts/with-keyring.sh node --test --test-concurrency=1 e2e/

# The Debian package's install test in a fresh Debian 12 root (made once per machine; it needs
# Debian's archive and root).
if [ -n "$package_built" ]; then
    run_suite "package install test" bash scripts/package-install-test.sh
fi

echo "=== benchmark figures (one run each, 3 s idle; figures, not tests)"
timed "window benchmark" build/dev/bench/window_bench 1 3 || echo "window_bench could not run" >&2
timed "gateway benchmark" build/dev/bench/gateway_bench 20 || echo "gateway_bench could not run" >&2
timed "desk benchmark" build/dev/bench/desk_bench 1 || echo "desk_bench could not run" >&2

if [ ${#failed[@]} -gt 0 ]; then
    printf 'failed: %s\n' "${failed[@]}" >&2
    exit 1
fi
echo "all test suites passed"
