#!/usr/bin/env bash
# Holds what the shared library exports to the public headers, both ways:
# - every exported name belongs to a name declared in include/ko (the test hooks' headers,
#   ko/testhooks.h and the layers' ko/*hooks.h, which only the test programs see, do not
#   count), and none is a koTest* hook;
# - every class and function that those headers mark KO_API is exported.
# usage: check-exports.sh LIBRARY INCLUDE_DIR [NM | OBJDUMP]
# A .dll is read with OBJDUMP -p (its export table), anything else with NM -D.
set -euo pipefail
lib=$1
include=$2
tool=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case "$lib" in
  *.dll)
    "${tool:-objdump}" -p "$lib" |
      awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && NF == 0 { on = 0 } on { print $NF }' \
        >"$work/mangled" ;;
  *)
    "${tool:-nm}" -D --defined-only "$lib" | awk '{ print $NF }' >"$work/mangled" ;;
esac
c++filt <"$work/mangled" >"$work/names"

# The name each export belongs to: its class or namespace, or the function itself.
sed -E -e 's/^(typeinfo name for|typeinfo for|vtable for|VTT for|construction vtable for|guard variable for) //' \
  -e 's/^(non-virtual thunk to|virtual thunk to) //' -e 's/\(.*//' -e 's/<.*//' -e 's/::.*//' \
  "$work/names" >"$work/roots"

# The headers' code without comments and includes; its words.
for h in "$include"/*.h; do
  case "$(basename "$h")" in *hooks.h) continue ;; esac
  sed -E -e 's://.*$::' -e '/^[[:space:]]*#[[:space:]]*include/d' "$h"
done >"$work/public"
grep -oE '[A-Za-z_][A-Za-z0-9_]*' "$work/public" | sort -u >"$work/words"

status=0
exports=$(wc -l <"$work/mangled")
while IFS= read -r root; do
  case "$root" in
    koTest*) echo "exported test hook: $root"; status=1 ;;
    operator*) grep -qF "$root" "$work/public" || { echo "exported, not in the public headers: $root"; status=1; } ;;
    *) grep -qxF "$root" "$work/words" || { echo "exported, not in the public headers: $root"; status=1; } ;;
  esac
done < <(sort -u "$work/roots")

# What the headers mark KO_API: classes, and functions (and data) by their last name.
grep -oE '(class|struct) KO_API [A-Za-z_][A-Za-z0-9_]*' "$work/public" | awk '{ print $3 }' | sort -u \
  >"$work/classes"
grep -E '^[[:space:]]*KO_API ' "$work/public" | sed -E -e 's/^[[:space:]]*KO_API //' -e 's/(\(|;|=|\[).*//' |
  grep -oE '(operator[^[:space:]]+|[A-Za-z_][A-Za-z0-9_]*)[[:space:]]*$' | sed -E 's/[[:space:]]+$//' | sort -u \
  >"$work/functions"
sort -u "$work/roots" >"$work/rootset"
while IFS= read -r name; do
  grep -qxF "$name" "$work/rootset" || { echo "declared KO_API, not exported: $name"; status=1; }
done <"$work/functions"
# A class whose members are all inline has nothing to export from an ELF library (the
# DLL exports them all): it fails only when the library holds code of it.
case "$lib" in
  *.dll) : >"$work/code" ;;
  *) "${tool:-nm}" -C --defined-only "$lib" 2>/dev/null | cut -d' ' -f3- >"$work/code" || : ;;
esac
while IFS= read -r name; do
  grep -qxF "$name" "$work/rootset" && continue
  case "$lib" in
    *.dll) ;;
    *) grep -qE "^(typeinfo for |vtable for )?$name(::|\$)" "$work/code" || continue ;;
  esac
  echo "declared KO_API, not exported: class $name"
  status=1
done <"$work/classes"

echo "$(basename "$lib"): $exports exports of $(wc -l <"$work/rootset") names;" \
  "$(wc -l <"$work/classes") KO_API classes and $(wc -l <"$work/functions") KO_API functions in the headers"
exit $status
