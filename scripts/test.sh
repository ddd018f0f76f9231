#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a normal build, then a build
# under AddressSanitizer and UndefinedBehaviorSanitizer; builds every target
# with clang too; then the spool's tests (threaded compression included)
# under ThreadSanitizer; then the static analysis (scripts/static_analysis.sh).
# Every build treats compiler warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

# clang and its fuzzer runtime for the fuzz targets, the two static analysers.
# A private CUPS server with the stock filter chain prints through the driver;
# cups-driverd, which lists the models and hands out their PPDs (lpinfo -m,
# lpadmin -m), is in the package cups, not in cups-daemon; cupstestppd
# (cups-client) checks the PPDs; cpack's Debian package takes its library
# dependencies from dpkg-shlibdeps (dpkg-dev) and file, and lintian checks it. The stream
# inspector writes PNG files (libpng-dev); its manual pages are rendered with
# groff (groff-base). The printer application's tests talk IPP with ipptool
# (cups-ipp-utils). Its systemd unit is checked with systemd-analyze
# (systemd) and run in a network namespace of its own (iproute2). Its web
# pages are tested in headless Chromium driven over WebDriver (chromium,
# chromium-driver, python3).
scripts/install_deps.sh clang-14 libclang-rt-14-dev clang-tidy-14 cppcheck \
  cups cups-daemon cups-client cups-filters ghostscript dpkg-dev file lintian libpng-dev groff-base \
  cups-ipp-utils systemd iproute2 chromium chromium-driver python3
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

echo "== normal build"
run_suite build -DCMAKE_BUILD_TYPE=Release -DKV_WERROR=ON
echo "== clang 14 build, every target, warnings as errors (built only, its tests not run)"
cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Release -DKV_WERROR=ON >/dev/null
cmake --build build-clang -j "$jobs"
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_WERROR=ON
echo "== ThreadSanitizer build (page spool and printer stream tests)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DKV_TSAN=ON -DKV_WERROR=ON >/dev/null
cmake --build build-tsan -j "$jobs"
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$jobs" --timeout 600 \
  -R 'PageSpool|PrinterStream|ParallelDeflate|ModelReaders')
echo "== static analysis (clang-tidy, cppcheck)"
scripts/static_analysis.sh
