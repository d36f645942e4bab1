#!/usr/bin/env bash
# Builds the libFuzzer targets of the file readers with clang (address and undefined-behaviour
# sanitizers), each from the sources it needs only: every source is compiled once, two at a
# time, and each target is linked with lld, which drops the functions the target never reaches.
# The standard headers are parsed once, into a precompiled header that every source takes; an
# object newer than its source and the headers it read is kept from an earlier build.
# usage: tools/fuzz/build.sh [OUT_DIR [TARGET...]]   (default: build-fuzz, all targets)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tools/fuzz/common.sh"
out=${1:-$root/build-fuzz}
mkdir -p "$out/obj"
out=$(cd "$out" && pwd)
cd "$root"  # the sources' patterns are relative to the root
cxx=${FUZZ_CXX:-clang++}
sanitizers=(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
flags=(-std=c++20 -O0 -g1 "${sanitizers[@]}" -fsanitize=fuzzer-no-link
       -ffunction-sections -fdata-sections -I"$root/engines" -I"$root/tools/fuzz/targets")

korvel=engines/korvel/src
galvir=engines/galvir/src
# target: its sources (patterns allowed), the target's own first
declare -A sources=(
  [msf]="$korvel/output/msf_format.cpp engines/shared/bytestream.cpp"
  [dsf]="$korvel/input/dsf_reader.cpp engines/shared/bytestream.cpp"
  [gvd]="engines/shared/gvd.cpp engines/shared/bytestream.cpp"
  [acfile]="engines/shared/acfile.cpp engines/shared/bytestream.cpp"
  [sav]="engines/shared/spss.cpp engines/shared/bytestream.cpp"
  [mdm]="trv/core/data/mdm_file.cpp trv/core/base/byte_stream.cpp trv/core/base/names.cpp
         engines/shared/characters.cpp"
  [trvcmd]="trv/core/base/*.cpp trv/core/data/*.cpp trv/core/model/*.cpp trv/core/estimation/*.cpp
            trv/core/results/*.cpp engines/shared/{distributions,filenames,run_files}.cpp
            engines/shared/spss.cpp engines/shared/bytestream.cpp engines/shared/{final_point,interrupt_cleanup,jacobi,signal_points}.cpp
            engines/shared/{characters,list_input,plain_data,scan}.cpp"
  [korcmd]="$korvel/input/*.cpp $korvel/input/talmore/*.cpp $korvel/workarray/*.cpp
            $korvel/driver/cmdline.cpp $korvel/driver/driver.cpp $korvel/driver/dump.cpp
            $korvel/driver/files.cpp $korvel/driver/text_lines.cpp $korvel/estimation/nonlinear_constraints.cpp
            $korvel/estimation/stpcon.cpp $korvel/estimation/weight_matrix.cpp $korvel/missing/em.cpp
            $korvel/missing/em_miss.cpp $korvel/missing/msemparser.cpp $korvel/missing/pattern_files.cpp
            $korvel/missing/patterns.cpp $korvel/output/korout.cpp $korvel/output/matrix_print.cpp
            $korvel/output/messages.cpp $korvel/output/msf_format.cpp $korvel/output/title.cpp $korvel/twolevel/multilevelsem.cpp
            $korvel/twolevel/twolevel.cpp
            engines/shared/{acfile,bytestream,distributions,eigen,em_core,filenames,fortran_format}.cpp
            engines/shared/{gvd,kernels,list_input,multilevel,packed,run_files,scan,spss,stop_box,units}.cpp
            engines/shared/{cp437,final_point,interrupt_cleanup,jacobi,scratch_folder,signal_points}.cpp
            engines/shared/{characters,mapped_file,plain_data,plain_records}.cpp"
  [trvrun]="trv/trv2s/driver.cpp trv/trv3/{command_file,command_writer,creation_template,dialogue,driver,mdm_creation}.cpp
            trv/trv3/{mdm_header,settings,spec_report,utilities}.cpp trv/trv3/estimation/*.cpp
            trv/trv3/results/*.cpp trv/trvn/{command_file,creation,dialogue,driver,estimation}.cpp
            trv/trvn/{estimation3,lvr,mdm,results,settings,spec_report,structure}.cpp
            trv/core/base/*.cpp trv/core/data/*.cpp trv/core/model/*.cpp trv/core/estimation/*.cpp
            trv/core/results/*.cpp engines/shared/{distributions,filenames,run_files,spss}.cpp
            engines/shared/bytestream.cpp engines/shared/{final_point,interrupt_cleanup,jacobi,signal_points}.cpp
            engines/shared/{characters,list_input,plain_data,scan}.cpp"
  [txk2run]="trv/txk2/{command_file,creation,dialogue,driver,mdm,settings,spec_report}.cpp
             trv/txk2/estimation/*.cpp trv/txk2/results/*.cpp
             trv/core/base/*.cpp trv/core/data/*.cpp trv/core/model/*.cpp trv/core/estimation/*.cpp
             trv/core/results/*.cpp engines/shared/{distributions,filenames,run_files,spss}.cpp
             engines/shared/bytestream.cpp engines/shared/{final_point,interrupt_cleanup,jacobi,signal_points}.cpp
            engines/shared/{characters,list_input,plain_data,scan}.cpp"
  [galcmd]="$galvir/driver/{files,galvi,messages,readc,statements,words}.cpp $galvir/language/*.cpp
            $galvir/moments/resample.cpp $galvir/sysfile/spssdat.cpp
            $galvir/transform/program.cpp
            engines/shared/{bytestream,filenames,fortran_format,run_files,scan,spss,units}.cpp
            engines/shared/{characters,cp437,interrupt_cleanup,scratch_folder,signal_points}.cpp"
  [nivostat]="engines/nivostat/src/data/{cat2,gen3,gvd_reader,input,mvar2}.cpp engines/nivostat/src/language/*.cpp
              engines/nivostat/src/driver/messages.cpp
              engines/shared/{bytestream,filenames,fortran_format,interrupt_cleanup,list_input,multilevel}.cpp
              engines/shared/{run_files,scan,scratch_folder,signal_points,stop_box,units}.cpp
              engines/shared/{characters,plain_data,plain_records}.cpp"
  [designfit]="engines/designfit/src/{designfit,dfitdata,dfitinput,dfitparser,dfitutils}.cpp
               engines/shared/{bytestream,filenames,fortran_format,gvd,interrupt_cleanup,list_input,run_files,scan}.cpp
               engines/shared/{characters,signal_points,units,plain_data,plain_records}.cpp"
  [korout]="gui/korout/src/*.cpp gui/korutils/src/replace_ext.cpp engines/shared/{interrupt_cleanup,signal_points}.cpp"
)
# the raw-data readers, through the command-file readers' sources and, for galvir27, the first
# pass; kordump's listing, through the model-file reader
sources+=(
  [korraw]="${sources[korcmd]}"
  [galraw]="${sources[galcmd]} $galvir/passes/{first_pass,lags,raw}.cpp $galvir/impute/impu.cpp
            $galvir/numeric/{chisq,numeric}.cpp engines/shared/{distributions,large_pages,list_input,plain_data,plain_records}.cpp"
  [kordump]="$korvel/output/msf_format.cpp
             engines/shared/{bytestream,filenames,interrupt_cleanup,run_files,scratch_folder,signal_points,units,usage}.cpp"
)
# target: its engine's include folder (the engines' folders hold headers of the same names)
declare -A includes=([msf]=$korvel [dsf]=$korvel [kordump]=$korvel [korcmd]=$korvel [korraw]=$korvel [galcmd]=$galvir
                     [galraw]=$galvir [mdm]=trv/core
                     [trvcmd]=trv/core [nivostat]=engines/nivostat/src [designfit]=engines/designfit/src
                     [korout]="gui/korout/include gui/korutils/include" [trvrun]="trv/core trv/trv3"
                     [txk2run]="trv/core trv/txk2")
# target: the libraries it links
declare -A libraries=([trvcmd]="-lreadstat" [trvrun]="-lreadstat" [txk2run]="-lreadstat")

# The desktop programs' readers: their sources, include folders and the Qt 6 they reach (built
# with gcc; the C++ ABI is the same), compiled position-independent as Qt asks.
korpath=gui/korpath/KORSTRUC2
sources+=(
  [korpath]="$korpath/*.cpp gui/korpath/src/path_objects.cpp
             gui/korutils/src/{byte_stream,create_process,geometry,replace_ext,utils}.cpp gui/korapp/src/ready_names.cpp
             engines/shared/filenames.cpp"
  [korwinini]="gui/korapp/src/options.cpp"
  [wtrv]="trv/wtrv/cmdfile/command_file_reader.cpp trv/wtrv/mdm/mdm_header.cpp
          trv/wtrv/model/{common,model_edit,model_state}.cpp trv/core/base/{byte_stream,names}.cpp
          engines/shared/filenames.cpp"
)
gui_includes="-I$root/gui/korpath/include -I$root/gui/korapp/include -I$root/gui/korutils/include"
# target: its extra compile flags
declare -A extra_flags=(
  # the view and document the drawing objects' type checks name are not linked
  [korpath]="$gui_includes -I$root/$korpath $(pkg-config --cflags Qt6Widgets 2>/dev/null) -fPIC -fno-sanitize=vptr"
  [korwinini]="-I$root/gui/korapp/include"
  [wtrv]="-I$root/trv/wtrv -I$root/trv -I$root/trv/core"
)
libraries+=([korpath]="$(pkg-config --libs Qt6Gui 2>/dev/null)")

# files_of TARGET: the target's own source and its sources, relative to the root, in `files`
files_of() {
  local s words
  files=("tools/fuzz/targets/$1.cpp")
  for s in ${sources[$1]}; do
    eval "words=($s)"  # braces and patterns
    files+=("${words[@]}")
  done
}
# object_of SOURCE: its object in `object` (builtins only: the checks of an unchanged build stay quick)
object_of() {
  local p=${1%.cpp}
  object=$out/obj/${p//\//_}.o
}
# whether the object (or file) $1 is missing or older than one of the files its list $2 names
# (a dependency file of the compiler: "object: file file \")
stale() {
  [ -f "$1" ] && [ -f "$2" ] || return 0
  local deps="" word
  IFS= read -r -d '' deps < "$2" || true
  deps=${deps#*:}
  for word in ${deps//\\/ }; do
    if [ "$word" -nt "$1" ]; then return 0; fi
  done
  return 1
}
# compile_one TARGET:SOURCE
compile_one() {
  local t=${1%%:*} f=${1#*:}
  local inc=() object pch_use=(-include-pch "$pch")
  object_of "$f"
  for i in ${includes[$t]:-}; do inc+=(-I"$root/$i"); done  # one folder or several
  # the desktop readers' flags (position-independent code, sanitizer choices) differ from the
  # precompiled headers'
  if [ -n "${extra_flags[$t]:-}" ]; then pch_use=(); fi
  # shellcheck disable=SC2086  # a list of words
  "$cxx" "${inc[@]}" "${flags[@]}" ${extra_flags[$t]:-} "${pch_use[@]}" -MMD -MF "$object.d" -c "$root/$f" -o "$object"
}
link_one() {
  local t=$1 objects=() f relink=0 files object
  files_of "$t"
  for f in "${files[@]}"; do
    object_of "$f"
    objects+=("$object")
  done
  # linked again when an object is newer or the list of objects changed
  if [ "$(cat "$out/fuzz_$t.objects" 2>/dev/null)" != "${objects[*]}" ]; then relink=1; fi
  for f in "${objects[@]}"; do if [ ! -f "$out/fuzz_$t" ] || [ "$f" -nt "$out/fuzz_$t" ]; then relink=1; fi; done
  [ $relink -eq 1 ] || return 0
  # shellcheck disable=SC2086  # a list of words
  "$cxx" "${sanitizers[@]}" -fsanitize=fuzzer -fuse-ld=lld -Wl,--gc-sections "${objects[@]}" \
    ${libraries[$t]:-} -o "$out/fuzz_$t" && echo "${objects[*]}" > "$out/fuzz_$t.objects"
}

# the precompiled standard headers, made again when the compiler or the flags change
pch=$out/obj/std.pch
std_headers=(algorithm array cassert cmath cstdint cstring filesystem fstream functional iostream map
             memory optional set sstream string string_view vector)
stamp="$("$cxx" --version | head -n 1) ${flags[*]} ${std_headers[*]}"
if [ "$(cat "$out/obj/flags" 2>/dev/null)" != "$stamp" ]; then
  rm -f "$out"/obj/*.o "$out"/obj/*.d "$pch"
  printf '#include <%s>\n' "${std_headers[@]}" > "$out/obj/std.h"
  "$cxx" "${flags[@]}" -x c++-header "$out/obj/std.h" -o "$pch"
  echo "$stamp" > "$out/obj/flags"
fi

targets=("${!sources[@]}")
if [ $# -ge 2 ]; then targets=("${@:2}"); fi
# each source once (the engines' shared sources include no engine's headers), when its object
# is missing or older than what it was made from
declare -A seen=()
jobs=()
for t in "${targets[@]}"; do
  files_of "$t"
  for f in "${files[@]}"; do
    if [ -z "${seen[$f]:-}" ]; then
      seen[$f]=1
      object_of "$f"
      if stale "$object" "$object.d"; then jobs+=("$t:$f"); fi
    fi
  done
done
run_two_at_a_time compile_one "${jobs[@]}"
run_two_at_a_time link_one "${targets[@]}"
