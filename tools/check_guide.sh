#!/usr/bin/env bash
# Every keyword in a parser's keyword table is described on its page of the user guide
# (docs/guide): the page must hold it in backticks, `KEY followed by a character that is not
# a letter or digit (a longer keyword may stand as the start of a longer word, `STOPMICRO:`).
# usage: tools/check_guide.sh
set -uo pipefail
shopt -s lastpipe
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
failures=0

# strings FILE START: the quoted strings from the line matching START to the next "};"
strings() {
  sed -n "/$2/,/};/p" "$1" | grep -o '"[^"]*"' | tr -d '"'
}

# need PAGE: every keyword on standard input must be on docs/guide/PAGE; a table that yields no
# keyword (moved or renamed) fails too
need() {
  local page=docs/guide/$1 key text upper count=0
  text=$(<"$page")
  upper=${text^^}
  while IFS= read -r key; do
    key=${key%% }
    [ -z "$key" ] && continue
    count=$((count + 1))
    if [ ${#key} -le 2 ]; then
      [[ $text =~ \`${key}([^A-Za-z0-9]|$) ]] && continue
    else
      [[ $upper == *"\`${key^^}"* ]] && continue
    fi
    echo "FAILED: $page does not describe \"$key\"" >&2
    failures=$((failures + 1))
  done
  if [ "$count" -eq 0 ]; then
    echo "FAILED: no keywords found for $page: has a parser's table moved?" >&2
    failures=$((failures + 1))
  fi
}

k=engines/korvel/src/input
strings $k/parameter_keywords.h 'kParameterKeywords =' | need korvel.md
strings $k/korinp.h 'kLineNames =' | need korvel.md
strings $k/scanning.h 'kPathOptions =' | need korvel.md
# sentence headers: the first words of each sentence (XXXXX is a place holder)
sed -n '/kHeaders =/,/};/p' $k/readli.cpp | grep -o '{"[^"]*", [0-9]*}' |
  awk -F'"' '{ n = $3; gsub(/[^0-9]/, "", n); t = substr($2, 1, n); sub(/ +$/, "", t)
               if (t != "XXXXX") print t }' | need talmore.md

g=engines/galvir/src/language/lexicon.cpp
strings $g 'kLineTable =' | need galvir.md
strings $g 'kKeywordTable =' | need galvir.md

n=engines/nivostat/src/language/parser.cpp
sed -n '/OPTIONS", "INFILE"/,/;/p' $n | grep -o '"[^"]*"' | tr -d '"' | need nivostat.md
strings $n 'kOptionKeywords\[\] =' | need nivostat.md

d=engines/designfit/src/dfitparser.cpp
strings $d 'kKeywords =' | grep -v '^RESERVE' | need designfit.md
grep -o 'value("[A-Z]*"' $d | grep -o '[A-Z]\+' | sort -u | need designfit.md

for f in trv/core/model/command_file.cpp trv/trv3/command_file.cpp trv/txk2/command_file.cpp; do
  strings $f '^constexpr Keyword keywords\[\] =' | need trv.md
done
strings trv/trvn/command_file.cpp '^constexpr Keyword trvn2\?_keywords\[\] =' | need trv.md

if [ "$failures" -ne 0 ]; then
  echo "$failures keywords missing from the guide" >&2
  exit 1
fi
echo "every keyword is in the guide"
