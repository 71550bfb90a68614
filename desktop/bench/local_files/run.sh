#!/usr/bin/env bash
# Runs the local-file read benchmark on a virtual display inside a private
# session bus: a full read of a picked file into page script against
# `cat | base64` of the same file in the same run (full_read.js).
#
#   desktop/bench/local_files/run.sh [build-dir]    (default: build)
#
# Build a development configuration (-DQUILLON_DEV=ON: the application must
# honour QUILLON_DEV_URL) first: cmake --build build --target quillon-desktop
# Environment: FULL_READ_MIB (64), FULL_READ_ROUNDS (9).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

if [ -z "${QUILLON_BENCH_INSIDE:-}" ]; then
  if [ ! -x "$build/bin/quillon-desktop" ]; then
    echo "missing $build/bin/quillon-desktop; build it first (see the top of $0)" >&2
    exit 1
  fi
  export QUILLON_BENCH_INSIDE=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1400x900x24" "$0" "$build"
fi

echo "== local files: full read of a picked file into page script"
node "$here/full_read.js" --app "$build/bin/quillon-desktop" \
  --mib "${FULL_READ_MIB:-64}" --rounds "${FULL_READ_ROUNDS:-9}"
