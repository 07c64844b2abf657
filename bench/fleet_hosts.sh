#!/usr/bin/env bash
# Nodes side by side on booted hosts: a fresh Node install on six Debian 12 hosts at parallel 6
# against parallel 1, and the no-op second run of the same, all over shared SSH connections.
#
# It boots seven hosts with the end-to-end tests' scripts (bench/hosts.sh), installs the Server on
# the first, then per parallel count: RUNS fresh installs of the six Nodes, each on hosts booted
# afresh from the image (and timed alone), and RUNS second runs timed with hyperfine. Beside each
# time it notes how busy the machine's processors were meanwhile: the hosts share them, so the
# speed-up of the hosts' own work stops at the number of processors.
#
#   sudo bench/fleet_hosts.sh       # writes bench/results/fleet-hosts.md; RUNS=3 by default
#
# Needs root, systemd-nspawn, debootstrap (scripts/install-deps), hyperfine and sshpass.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need hyperfine sshpass python3
runs=${RUNS:-3}
nodes=6

program=$(build_program)
work=$(mktemp -d)
source "$bench_dir/hosts.sh"
boot_server_and_nodes "$nodes"


echo "installing the Server" >&2
write_deployment "$work/server.yml" ssh yes "$nodes" \
  "  - {targets: [${host_names[0]}], components: [server]}"
"$program" -deployment "$work/server.yml" >"$work/server.out"

# The jiffies of all processors so far, in total and idle.
cpu_sample() {
  awk '/^cpu / { total = 0; for (i = 2; i <= NF; i++) total += $i; print total, $5 + $6 }' /proc/stat
}

# The share of the processors' time that was busy since a cpu_sample.
cpu_busy_since() {
  local total idle now_total now_idle
  read -r total idle <<<"$1"
  read -r now_total now_idle <<<"$(cpu_sample)"
  python3 -c "print(f'{1 - ($now_idle - $idle) / ($now_total - $total):.2f}')"
}

write_reset "$work/reset-nodes.sh" $(seq 1 "$nodes")
raw=$work/raw.txt
for parallel in 6 1; do
  deployment=$work/nodes-$parallel.yml
  write_deployment "$deployment" ssh yes "$nodes" \
    "  - {targets: [$node_list], components: [node], parallel: $parallel}"
  for ((run = 1; run <= runs; run++)); do
    "$work/reset-nodes.sh"
    echo "fresh install of $nodes Nodes at parallel $parallel, run $run" >&2
    start=$(date +%s%N)
    cpu=$(cpu_sample)
    "$program" -deployment "$deployment" >"$work/fresh.out"
    elapsed=$(($(date +%s%N) - start))
    echo "fresh $parallel $((elapsed / 1000000000)).$(printf '%09d' $((elapsed % 1000000000)))" \
      "$(cpu_busy_since "$cpu")" | tee -a "$raw" >&2
  done
  cpu=$(cpu_sample)
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/second-$parallel.json" \
    "$program -deployment $deployment" >&2
  echo "second $parallel $(hyperfine_field "$work/second-$parallel.json" 0 median)" \
    "$(cpu_busy_since "$cpu")" | tee -a "$raw" >&2
done

mkdir -p "$results"
table=$results/fleet-hosts.md
python3 - "$raw" "$(machine_note)" "$nodes" "$runs" "$(nproc)" >"$table" <<'PY'
import statistics, sys
times, busy = {}, {}
for line in open(sys.argv[1]):
    kind, parallel, seconds, share = line.split()
    times.setdefault((kind, int(parallel)), []).append(float(seconds))
    busy.setdefault((kind, int(parallel)), []).append(float(share))
median = {key: statistics.median(values) for key, values in times.items()}
nodes = int(sys.argv[3])
print(f"# {nodes} Nodes on booted hosts at parallel {nodes} and 1\n")
print(sys.argv[2] + "\n")
print(f"Shared SSH connections (qeli_ssh_multiplex). Fresh: median of {sys.argv[4]} runs, each on hosts")
print("booted afresh from the image; second run: hyperfine's median. The Server was installed")
print(f"beforehand. Busy: the share of the {sys.argv[5]} processors' time in use meanwhile; the hosts")
print("run on the same processors as the installer.\n")
print(f"| run | parallel {nodes} (s) | busy | parallel 1 (s) | busy | parallel 1 / parallel {nodes} |")
print("|---|---:|---:|---:|---:|---:|")
for kind, title in (("fresh", "fresh Node install"), ("second", "no-op second run")):
    wide, narrow = median[(kind, nodes)], median[(kind, 1)]
    print(f"| {title} | {wide:.1f} | {statistics.median(busy[(kind, nodes)]):.0%} | "
          f"{narrow:.1f} | {statistics.median(busy[(kind, 1)]):.0%} | {narrow / wide:.2f} |")
PY
cat "$table"
