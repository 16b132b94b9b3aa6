#!/bin/sh
# ./dev test on a build directory configured without tests (as an install
# from build/ would leave it) still turns the tests and benchmarks on, and
# its ctest fails where it finds no tests: a run that tests nothing is never
# green. The build itself and the test run are recorded, not done.
set -eu
source=$1
real_cmake=$(command -v cmake)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$real_cmake" -S "$source" -B "$work/build" -DKESTRA_BUILD_TESTS=OFF -DKESTRA_BUILD_BENCH=OFF >/dev/null

mkdir "$work/bin"
cat >"$work/bin/cmake" <<SCRIPT
#!/bin/sh
case "\$1" in
  --build) echo "cmake \$*" >>"$work/ran" ;;
  *) exec "$real_cmake" "\$@" ;;
esac
SCRIPT
cat >"$work/bin/ctest" <<SCRIPT
#!/bin/sh
echo "ctest \$*" >>"$work/ran"
SCRIPT
chmod +x "$work/bin/cmake" "$work/bin/ctest"

# The extra configure options of the run around this one (CI's sanitizer
# build turns the benchmarks off) are not ./dev test's own defaults.
PATH="$work/bin:$PATH" KESTRA_BUILD_DIR="$work/build" KESTRA_CMAKE_ARGS= "$source/dev" test -j 2 >/dev/null
fail=0
for setting in KESTRA_BUILD_TESTS KESTRA_BUILD_BENCH; do
  grep -q "^$setting:BOOL=ON$" "$work/build/CMakeCache.txt" ||
    { echo "./dev test left $setting off"; fail=1; }
done
grep -q '^ctest .*--no-tests=error' "$work/ran" || { echo "./dev test ran ctest without --no-tests=error"; fail=1; }
# And ctest so told does fail on a build without tests.
"$real_cmake" -S "$source" -B "$work/empty" -DKESTRA_BUILD_TESTS=OFF -DKESTRA_BUILD_BENCH=OFF >/dev/null
if ctest --test-dir "$work/empty" --no-tests=error >/dev/null 2>&1; then
  echo "ctest --no-tests=error passed a build without tests"
  fail=1
fi
exit $fail
