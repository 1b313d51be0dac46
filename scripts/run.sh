#!/usr/bin/env bash
# Main job: installs what is missing, builds the release tree in build/, registers the library
# and the stand-in modules in the settings home, and shows what the library serves.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
build/bin/tallowmere register
build/bin/tallowmere info
