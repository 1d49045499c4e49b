#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test kocore on every target.
# Idempotent: packages already present are left alone, and nothing else is touched.
set -euo pipefail

native_pkgs=(cmake ninja-build g++ pkg-config libgtest-dev googletest libgmock-dev
             libbenchmark-dev clang libclang-rt-14-dev libsqlite3-dev
             g++-mingw-w64-i686 g++-mingw-w64-x86-64 odbcinst libodbcinst2 unixodbc-dev xvfb xauth
             unixodbc python3-pyodbc sqlite3 libsqliteodbc  # the example driver's clients and peer
             libdbd-odbc-perl libtest-output-perl)  # tests/driver/dbd_odbc_suite.sh: DBD::ODBC and its tests' needs
wine_pkgs=(wine wine32:i386 wine64)

missing() {
  local p out=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || out+=("$p")
  done
  echo "${out[@]:-}"
}

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  need_update=1
fi

todo="$(missing "${native_pkgs[@]}" "${wine_pkgs[@]}")"
if [ -n "$todo" ]; then
  "${sudo_cmd[@]}" apt-get update -qq
  # shellcheck disable=SC2086
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends $todo >/dev/null
elif [ -n "${need_update:-}" ]; then
  "${sudo_cmd[@]}" apt-get update -qq
fi
echo "setup: all packages present"
