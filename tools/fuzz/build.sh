#!/usr/bin/env bash
# Builds the libFuzzer targets of the file readers with clang (address and undefined-behaviour
# sanitizers), each from the reader sources it needs only, two at a time.
# usage: tools/fuzz/build.sh [OUT_DIR]   (default: build-fuzz)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tools/fuzz/common.sh"
out=${1:-$root/build-fuzz}
mkdir -p "$out"
cxx=${FUZZ_CXX:-clang++}
flags=(-std=c++20 -O1 -g1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -ffunction-sections -fdata-sections -Wl,--gc-sections
       -I"$root/engines" -I"$root/engines/korvel/src" -I"$root/trv/core" -I"$root/tools/fuzz/targets")

# target: its reader sources
declare -A sources=(
  [msf]="engines/korvel/src/output/msf_format.cpp engines/shared/bytestream.cpp"
  [dsf]="engines/korvel/src/input/dsf_reader.cpp engines/shared/bytestream.cpp"
  [gvd]="engines/shared/gvd.cpp engines/shared/bytestream.cpp"
  [acfile]="engines/shared/acfile.cpp engines/shared/bytestream.cpp"
  [sav]="engines/shared/spss.cpp engines/shared/bytestream.cpp"
  [mdm]="trv/core/data/mdm_file.cpp trv/core/base/byte_stream.cpp trv/core/base/names.cpp"
  [trvcmd]="trv/core/base/*.cpp trv/core/data/*.cpp trv/core/model/*.cpp engines/shared/run_files.cpp
            engines/shared/spss.cpp engines/shared/bytestream.cpp"
)
# target: the libraries it links
declare -A libraries=(
  [trvcmd]="-lreadstat"
)

build_one() {
  local t=$1
  local files=("$root/tools/fuzz/targets/$t.cpp")
  for s in ${sources[$t]}; do
    for f in "$root"/$s; do files+=("$f"); done  # a source may be a pattern
  done
  # shellcheck disable=SC2086  # a list of words
  "$cxx" "${flags[@]}" "${files[@]}" ${libraries[$t]:-} -o "$out/fuzz_$t"
}
targets=("${!sources[@]}")
if [ $# -ge 2 ]; then targets=("${@:2}"); fi
run_two_at_a_time build_one "${targets[@]}"
