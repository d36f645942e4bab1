# Sourced by the bench scripts.
# bench_program TARGET PATH [GIVEN]: the absolute path of the program to time: GIVEN (a path
# relative to the folder the script was started in) or, without it, the optimised program PATH
# of build-bench/, built first.
bench_program() {
  local target=$1 path=$2 given=${3:-}
  if [[ -z "$given" ]]; then
    cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSUITE_TESTS=OFF >/dev/null
    cmake --build "$root/build-bench" --target "$target" >/dev/null
    given="$root/build-bench/$path"
  fi
  echo "$(cd "$(dirname "$given")" && pwd)/$(basename "$given")"
}

# bench_build TARGET [GIVEN]: the absolute path of an optimised build folder: GIVEN or, without
# it, build-bench/ with TARGET built first.
bench_build() {
  local target=$1 given=${2:-}
  if [[ -z "$given" ]]; then
    cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSUITE_TESTS=OFF >/dev/null
    cmake --build "$root/build-bench" --target "$target" >/dev/null
    given="$root/build-bench"
  fi
  (cd "$given" && pwd)
}
