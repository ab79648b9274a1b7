#!/usr/bin/env bash
# layer-check.sh: fails on an #include that climbs. The layers, ground first,
# are the numbered rows of the README's folder table; a file may include its
# own layer and those below it, never one above. The loader's folders also
# see nothing of the board but through platform/, so that a port to the real
# kernel replaces platform/ alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# "| 3 | `image/` | ..." -> "3 image/"; a row may name several folders.
layers=$(awk -F'|' '/^\| *[0-9]+ *\| *`/ {
  n = $2; gsub(/ /, "", n)
  cell = $3
  while (match(cell, /`[^`]+`/)) {
    print n, substr(cell, RSTART + 1, RLENGTH - 2)
    cell = substr(cell, RSTART + RLENGTH)
  }
}' README.md)
if [ -z "$layers" ]; then
  echo "layer-check: no numbered folder table in README.md" >&2
  exit 1
fi

# Every source file of the tree (tracked, or new and not ignored) with each
# "folder/..." include it makes.
git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp' '*.c' |
  while read -r file; do [ -f "$file" ] && echo "$file"; done |
  xargs grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+/' /dev/null |
  awk -v layers="$layers" -v loader="app/ storage/ image/ link/ serial/ framework/" '
    BEGIN {
      count = split(layers, rows, "\n")
      for (i = 1; i <= count; ++i) { split(rows[i], f, " "); rank[f[2]] = f[1] }
      split(loader, loaderDirs, " ")
      bad = 0
    }
    # The layer of a path: its longest folder prefix in the table, "" if none.
    function layerOf(path,   folder, best) {
      best = ""
      for (folder in rank)
        if (index(path, folder) == 1 && length(folder) > length(best)) best = folder
      return best
    }
    {
      file = $0; sub(/:.*/, "", file)
      target = $0; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
      from = layerOf(file)
      if (from == "") { print "layer-check: " file " is in no layer of the README table"; bad = 1; next }
      to = layerOf(target)
      if (to == "") next  # a system or sibling header, not one of our folders
      if (rank[to] + 0 > rank[from] + 0) {
        print "layer-check: " file " (" from ", layer " rank[from] ") includes " target " (" to ", layer " rank[to] ")"
        bad = 1
      }
      for (i in loaderDirs)
        if (index(file, loaderDirs[i]) == 1 && index(target, "board") == 1) {
          print "layer-check: loader file " file " includes the board directly: " target
          bad = 1
        }
    }
    END { exit bad }'
echo "layer-check: no include climbs"
