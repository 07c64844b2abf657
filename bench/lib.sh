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

# Writes to FILE a deployment of the Node on COUNT targets node1..nodeCOUNT, PARALLEL of them side
# by side, each reached through the ssh client CLIENT (the stand-in), SSH multiplexing on or off.
write_fleet_deployment() {
  local client=$1 parallel=$2 file=$3 count=$4 multiplex=${5:-false}
  {
    echo "vars:"
    echo "  qeli_user: root"
    echo "  qeli_ssh_executable: $client"
    echo "  qeli_ssh_multiplex: $multiplex"
    echo "  admin_pass: bench-admin-password"
    echo "  server_fqdn: server.bench.test"
    echo "targets:"
    for ((i = 1; i <= count; i++)); do echo "  node$i: {}"; done
    echo "deployments:"
    echo "  - targets: [$(seq -s ', ' -f 'node%g' 1 "$count")]"
    echo "    components: [node]"
    echo "    parallel: $parallel"
  } >"$file"
}

# The machine the figures come from, for the head of a results table.
machine_note() {
  printf '%s, %s CPUs (%s), load average %s, %s\n' \
    "$(. /etc/os-release && echo "$PRETTY_NAME")" "$(nproc)" \
    "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')" \
    "$(cut -d' ' -f1-3 /proc/loadavg)" "$(date -u +%Y-%m-%d)"
}

# Fails when the installer's output FILE shows that the run WHAT installed the Server again: it was
# to be a no-op second run.
expect_no_op() {
  if grep -q '^updated: .*Install the Server' "$1"; then
    echo "$2 installed the Server again: not a no-op run" >&2
    exit 1
  fi
}

# The boots and the installation leave the load average high for a while: waits up to three minutes
# for the one-minute load average to fall to $max_load (MAX_LOAD, 1.5 by default), and fails when it
# does not, so that no figures come from a busy machine.
max_load=${MAX_LOAD:-1.5}
one_minute_load() { cut -d' ' -f1 /proc/loadavg; }
quiet() {
  python3 -c 'import sys; sys.exit(float(sys.argv[1]) > float(sys.argv[2]))' \
    "$(one_minute_load)" "$max_load"
}
wait_for_quiet() {
  local waited
  for ((waited = 0; waited < 180; waited += 10)); do quiet && return; sleep 10; done
  quiet || {
    echo "load average $(one_minute_load) is above $max_load: no figures on a busy machine" >&2
    exit 1
  }
}

# Times commands (hyperfine's --command-name NAME COMMAND pairs) in RUNS rounds, each running every
# command once, in turn, so that a change of load on the machine meets all of them alike; round
# r's figures go to PREFIX-r.json. hyperfine itself would time one command after the other.
time_in_rounds() {
  local runs=$1 prefix=$2 round
  shift 2
  for ((round = 0; round < runs; round++)); do
    hyperfine -N --runs 1 --export-json "$prefix-$round.json" "$@" >/dev/null 2>&1
  done
}

# The median wall time of each command over the RUNS rounds of time_in_rounds PREFIX, in seconds,
# in the commands' order, one line each: the median, a tab, the command's name.
round_medians() {
  python3 - "$1" "$2" <<'PY'
import json, statistics, sys
prefix, runs = sys.argv[1], int(sys.argv[2])
rounds = [json.load(open(f"{prefix}-{r}.json"))["results"] for r in range(runs)]
for i, result in enumerate(rounds[0]):
    print(f"{statistics.median(rnd[i]['mean'] for rnd in rounds)}\t{result['command']}")
PY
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
