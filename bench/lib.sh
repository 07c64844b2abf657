# shellcheck shell=bash
# Shared by the benchmark scripts: where things are, the optimised build of the program, and the
# small results tables. Sourced, not run.

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$bench_dir/.." && pwd)
# The program is built optimised, as operators run it, in a folder of the benchmarks' own.
build=${QEL_BENCH_BUILD:-$root/build-bench}
# Where the results tables go.
# shellcheck disable=SC2034 # read by the scripts that source this file
results=${QEL_BENCH_RESULTS:-$bench_dir/results}

need() {
  local program
  for program in "$@"; do
    command -v "$program" >/dev/null || {
      echo "$program is missing: apt-get install hyperfine time (see bench/README.md)" >&2
      exit 1
    }
  done
}

# Builds the program and prints its path.
build_program() {
  (cd "$root" && cmake --preset release -B "$build" >/dev/null)
  cmake --build "$build" --target qel-installer >/dev/null
  echo "$build/qel-installer"
}

# The machine the figures come from, for the head of a results table.
machine_note() {
  printf '%s, %s CPUs (%s), load average %s, %s\n' \
    "$(. /etc/os-release && echo "$PRETTY_NAME")" "$(nproc)" \
    "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')" \
    "$(cut -d' ' -f1-3 /proc/loadavg)" "$(date -u +%Y-%m-%d)"
}

# A figure of a hyperfine JSON export, in seconds: the median wall time ("median") or the mean user
# plus system time ("cpu") of the command at the given index (0 for the first).
hyperfine_field() {
  python3 - "$1" "$2" "$3" <<'PY'
import json, sys
result = json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]
print({"median": result["median"], "cpu": result["user"] + result["system"]}[sys.argv[3]])
PY
}
