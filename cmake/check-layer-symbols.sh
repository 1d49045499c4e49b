#!/usr/bin/env bash
# Holds the library's objects to the layers they depend on (kocore_layer in
# src/CMakeLists.txt): an object may take a symbol from its own layer, from a layer its layer
# reaches, or from outside the library (the C and C++ runtimes, the system), and from no
# other layer. Where a symbol is defined in several layers (inline code, templates), a
# definition in a layer the object reaches is enough.
# usage: check-layer-symbols.sh NM LIST
# LIST has a line per layer: <layer>|<layers it reaches, its own first, separated by ",">|
# <its objects, separated by ";">.
set -euo pipefail
nm=$1
list=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# <layer> <object> <symbol> <type> for every global symbol of every object (nm -P: the
# portable format, one "name type [value size]" line per symbol; -A: the file in front).
while IFS='|' read -r layer reach objects; do
  [ -n "$layer" ] || continue
  echo "$layer $reach" >>"$work/reach"
  IFS=';' read -r -a files <<<"$objects"
  [ ${#files[@]} -gt 0 ] || { echo "layer $layer: no objects"; exit 1; }
  "$nm" -P -A "${files[@]}" | awk -v layer="$layer" '{ sub(/:$/, "", $1); print layer, $1, $2, $3 }' >>"$work/symbols"
done <"$list"

awk '
  FILENAME == ARGV[1] { n = split($2, r, ","); for (i = 1; i <= n; i++) reaches[$1 SUBSEP r[i]] = 1; next }
  $4 ~ /^[A-TV-Z]$/ { defined[$3] = defined[$3] " " $1; definedIn[$3 SUBSEP $1] = 1; next }
  $4 == "U" { used[++n] = $0 }
  END {
    status = 0
    for (i = 1; i <= n; i++) {
      split(used[i], u, " ")
      layer = u[1]; object = u[2]; symbol = u[3]
      if (!(symbol in defined)) continue           # from outside the library
      m = split(defined[symbol], owners, " ")
      ok = 0
      for (j = 1; j <= m; j++) if ((layer SUBSEP owners[j]) in reaches) ok = 1
      if (ok) continue
      printf "layer %s: %s takes %s from layer%s, which it does not depend on\n", layer, object, symbol, defined[symbol]
      status = 1
    }
    exit status
  }' "$work/reach" "$work/symbols" >"$work/faults" || {
  # Readable names (the 32-bit Windows objects put an underscore in front of C++ names).
  if command -v c++filt >/dev/null; then sed 's/ __Z/ _Z/g' "$work/faults" | c++filt; else cat "$work/faults"; fi
  exit 1
}
