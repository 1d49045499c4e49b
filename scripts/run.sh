#!/usr/bin/env bash
# Builds kocore natively and runs kotool's walk through the library (kotool demo), or the
# kotool subcommand given as arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
cmake --preset native >/dev/null
cmake --build --preset native >/dev/null
if [ $# -eq 0 ]; then set -- demo; fi
exec build/native/bin/kotool "$@"
