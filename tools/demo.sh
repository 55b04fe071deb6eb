#!/usr/bin/env bash
# The demonstration: what ./run demo runs after building into $1.
set -euo pipefail
build=$1
echo "== support library, called from a C program"
"$build/tools/ewsupport-demo/ewsupport-demo"
