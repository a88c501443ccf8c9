#!/usr/bin/env bash
# Set-up, build and run entry points. Every command installs what is missing first
# (Debian 12 packages), so a fresh machine needs nothing done by hand.
#   ./build.sh sample        build, start the service, render the bundled sample
#   ./build.sh test          build and run the test suite
#   ./build.sh asan          build and run the test suite under AddressSanitizer and UBSan
#   ./build.sh bench         build and run the benchmarks
#   ./build.sh serve-load    Release build, then the render server's load script
#   ./build.sh fuzz [SECS]   build the fuzz targets with clang and run each for SECS seconds
#   ./build.sh build         build only
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
jobs=${QORVA_JOBS:-$(nproc 2>/dev/null || echo 2)}   # QORVA_JOBS caps the parallel compiles

# parallel (GNU parallel): the test suite runs the README's scale-out recipe with it.
base_packages=(build-essential cmake ninja-build pkg-config qtbase5-dev qt5-image-formats-plugins parallel
               libmagick++-6.q16-dev libtiff-dev zlib1g-dev libdeflate-dev libgtest-dev libgmock-dev fonts-liberation
               libcpp-httplib-dev)
# The render server's scale-out test runs two servers behind a real load balancer; the
# colourway page's test drives a headless browser through its driver.
test_packages=(nginx-light chromium chromium-driver python3-selenium)
bench_packages=(libbenchmark-dev libopencv-dev)
fuzz_packages=(clang libclang-rt-14-dev)

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "installing: ${missing[*]}" >&2
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

configure() { # dir, extra cmake args...
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

build_main() {
    install_missing "${base_packages[@]}"
    configure build
    cmake --build build -j "$jobs"
}

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

case "${1:-}" in
build)
    build_main
    ;;
test)
    install_missing "${test_packages[@]}"
    build_main
    ctest --test-dir build --output-on-failure -j "$jobs"
    ;;
asan)
    # Its own folder: the instrumented objects never mix with the normal build's.
    install_missing "${base_packages[@]}" "${test_packages[@]}"
    configure build-asan -DQORVA_SANITIZE=ON
    cmake --build build-asan -j "$jobs"
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
    ;;
sample)
    build_main
    exec "$root/tools/run-sample.sh" "$root/build"
    ;;
bench)
    install_missing "${base_packages[@]}" "${bench_packages[@]}"
    configure build-bench -DCMAKE_BUILD_TYPE=Release -DQORVA_BUILD_TESTS=OFF -DQORVA_BUILD_BENCH=ON
    cmake --build build-bench -j "$jobs"
    shift
    # Idle OpenMP workers sleep, as in the service: spinning ones would take the processor
    # from the working threads whenever the machine runs anything else.
    OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive} "$root/build-bench/bench/qorva-bench" "$@"
    ;;
serve-load)
    install_missing "${base_packages[@]}" "${bench_packages[@]}" python3
    configure build-bench -DCMAKE_BUILD_TYPE=Release -DQORVA_BUILD_TESTS=OFF -DQORVA_BUILD_BENCH=ON
    cmake --build build-bench -j "$jobs" --target qorva
    shift
    exec python3 "$root/bench/serve_load.py" --qorva "$root/build-bench/tools/qorva" "$@"
    ;;
fuzz)
    install_missing "${base_packages[@]}" "${fuzz_packages[@]}"
    configure build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DQORVA_BUILD_TESTS=OFF -DQORVA_BUILD_FUZZ=ON
    cmake --build build-fuzz -j "$jobs"
    secs=${2:-60}
    # The leaks the image library and the toolkit keep are theirs; the suite's list names them,
    # by frames that only a full unwind of each allocation shows.
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0}
    export ASAN_OPTIONS=${ASAN_OPTIONS:-fast_unwind_on_malloc=0}
    for f in build-fuzz/fuzz/fuzz_*; do
        name=$(basename "$f")
        mkdir -p "build-fuzz/corpus/$name"
        "$f" -max_total_time="$secs" "build-fuzz/corpus/$name" "fuzz/corpus/${name#fuzz_}"
    done
    ;;
*)
    sed -n '2,10p' "$0" >&2
    exit 2
    ;;
esac
