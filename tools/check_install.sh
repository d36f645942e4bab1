#!/usr/bin/env bash
# Installs a build into a scratch folder (`cmake --install BUILD --prefix DIR`) and runs the examples'
# engines from DIR/bin through the script drivers of WTRV and KorWin32, with no engine folder named in
# the environment, no display and a search path without the build: the desktop programs find the
# engines beside themselves.
# usage: tools/check_install.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$*" >&2
  exit 1
}

cmake --install "$build" --prefix "$work/dist" >/dev/null
bin=$work/dist/bin
for program in korvel87 galvir27 nivostat7 DesignFit TRV2S TRV3S TXK2S TRVN TRVN2 kordump outconv KorWin32 WTRV \
  korwin32-script wtrv-script; do
  [ -x "$bin/$program" ] || fail "not installed: bin/$program"
done

mkdir "$work/run" "$work/config"
mkdir -m 700 "$work/runtime"
cp -r "$root/examples/." "$work/run/"
cd "$work/run"
clean=(env -u WTRV_ENGINE_DIR -u KORWIN32_ENGINE_DIR -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM
  PATH=/usr/bin:/bin XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime")

"${clean[@]}" "$bin/TRV2S" -r sleep.mdmt </dev/null >console.txt 2>&1 || fail "TRV2S -r sleep.mdmt failed"

# WTRV: the five engines are offered in "Select MDM type"; a model clicked together runs TRV2S.
cat >install.wts <<'EOF'
dialog 2510
enabled 195
enabled 196
enabled 197
enabled 198
enabled 199
press 2
command 160
open sleep.mdm
popup 110
click REACTION
popup 111
click DAYS
file m.trv
command 104
command 108
wait
EOF
"${clean[@]}" "$bin/wtrv-script" -script install.wts >wtrv.txt 2>wtrv.err || fail "wtrv-script failed: $(cat wtrv.err)"
expected=$'enabled 195: 1\nenabled 196: 1\nenabled 197: 1\nenabled 198: 1\nenabled 199: 1'
[ "$(grep '^enabled' wtrv.txt)" = "$expected" ] || fail "engines not found beside WTRV: $(cat wtrv.txt)"
grep -q "INTRCPT2, G00" trv2.txt || fail "TRV2S started by WTRV wrote no report"

# KorWin32 runs korvel87 on hs1939.ks8 (its script driver needs a platform named).
"${clean[@]}" QT_QPA_PLATFORM=offscreen "$bin/korwin32-script" -nosplash -script korvel.kws >korwin32.txt 2>&1 ||
  fail "korwin32-script failed: $(cat korwin32.txt)"
grep -q "Minimum Fit Function Chi-Square" korwin.out || fail "korvel87 started by KorWin32 wrote no report"
echo "ok: programs installed in bin, engines found beside WTRV and KorWin32"
