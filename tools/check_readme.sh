#!/usr/bin/env bash
# Runs the example commands of the README (its "examples" block) with the programs of a build,
# installed as the README's first command installs them ($B is the installed bin folder), in a
# scratch copy of examples/, in order; fails when one of them fails.
# usage: tools/check_readme.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/examples/." "$work/"
cmake --install "$build" --prefix "$work/.dist" >/dev/null
B=$work/.dist/bin
# the desktop programs keep their settings in the scratch folder, not the user's
export XDG_CONFIG_HOME="$work/.config"
mapfile -t commands < <(awk '/^```examples$/ {on = 1; next} /^```$/ {on = 0} on' "$root/README.md")
if [ ${#commands[@]} -eq 0 ]; then
  echo "no examples block in README.md" >&2
  exit 1
fi
cd "$work"
for c in "${commands[@]}"; do
  line=${c//\$B/$B}
  read -r -a words <<<"$line"
  if ! "${words[@]}" </dev/null >"$work/.console" 2>&1; then
    echo "README example failed: $c" >&2
    cat "$work/.console" >&2
    exit 1
  fi
  echo "ok: $c"
done
# every report the examples wrote is text: UTF-8 with no control characters but tab, line ends
# and form feed (what `file` calls text)
shopt -s nullglob nocaseglob
for f in "$work"/*.out "$work"/*.sts; do
  name=$(basename "$f")
  if ! iconv -f UTF-8 -t UTF-8 "$f" >/dev/null 2>&1; then
    echo "README example report is not UTF-8: $name" >&2
    exit 1
  fi
  if LC_ALL=C grep -q $'[\x01-\x08\x0b\x0e-\x1f\x7f]' "$f" || [ "$(tr -d '\000' <"$f" | wc -c)" != "$(wc -c <"$f")" ]; then
    echo "README example report holds control characters: $name" >&2
    exit 1
  fi
  echo "text: $name"
done
# no two files the examples wrote differ only in the case of their names
same=$(cd "$work" && ls -A | sort -f | uniq -di)
if [ -n "$same" ]; then
  echo "README examples wrote files whose names differ only in case: $(cd "$work" && ls -A | grep -ix "$same" | tr '\n' ' ')" >&2
  exit 1
fi
