#!/usr/bin/env bash
# Runs the shell's benchmarks on a virtual display inside a private session
# bus and prints their figures, each against its baseline from the same run:
#   - channel transport, a real streamed command's output into page script,
#     and invoke round trip (shell_transport_bench);
#   - start-up and memory of quillon-desktop against a bare window
#     (startup_memory.js with shell_bare_window).
#
#   desktop/bench/shell/run.sh [build-dir]    (default: build)
#
# Build a development configuration (-DQUILLON_DEV=ON: the application
# must honour QUILLON_DEV_URL) first, for example:
#   cmake --build build --target quillon-desktop shell_transport_bench shell_bare_window
# Environment: TRANSPORT_ROUNDS (11), TRANSPORT_MESSAGES (20000),
# TRANSPORT_CALLS (2000), TRANSPORT_COMMAND_BYTES (67108864), STARTUP_RUNS (9).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

if [ -z "${QUILLON_BENCH_INSIDE:-}" ]; then
  for program in bin/quillon-desktop bench/shell_transport_bench bench/shell_bare_window; do
    if [ ! -x "$build/$program" ]; then
      echo "missing $build/$program; build it first (see the top of $0)" >&2
      exit 1
    fi
  done
  # Without a private bus GLib would start bus and accessibility daemons
  # that outlive the run.
  export QUILLON_BENCH_INSIDE=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1400x900x24" "$0" "$build"
fi

echo "== shell: channel transport and invoke round trip"
"$build/bench/shell_transport_bench" \
  --rounds "${TRANSPORT_ROUNDS:-11}" \
  --messages "${TRANSPORT_MESSAGES:-20000}" \
  --calls "${TRANSPORT_CALLS:-2000}" \
  --command-bytes "${TRANSPORT_COMMAND_BYTES:-67108864}"

echo
echo "== shell: start-up and memory"
node "$here/startup_memory.js" \
  --app "$build/bin/quillon-desktop" \
  --bare "$build/bench/shell_bare_window" \
  --runs "${STARTUP_RUNS:-9}"
