#!/usr/bin/env bash
# What the health gate adds to one Node's fresh install. It boots a Server and a Node
# (bench/hosts.sh), installs the Server once, and then times the Node's fresh install, the Node booted afresh from the
# image before every run, in rounds that run each variant once, in turn:
#   1. this program with the default gate (qeli_health_wait: 5s);
#   2. this program with the gate turned off (qeli_health_wait: 0s);
#   3. with BEFORE set to a commit, the program as that commit builds it (in a worktree and a build
#      folder of its own), with its own defaults.
#
#   sudo bench/fresh_node.sh                 # writes bench/results/fresh-node.md; RUNS=5
#   sudo BEFORE=e7eefd2 bench/fresh_node.sh  # and the program of that commit beside it
#
# Needs root, systemd-nspawn, debootstrap (scripts/install-deps), hyperfine and sshpass. No aim:
# the gate's cost is its wait, and the table says how close the run comes to it.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need hyperfine sshpass python3 git
runs=${RUNS:-5}
before=${BEFORE:-}

program=$(build_program)
work=$(mktemp -d)
source "$bench_dir/hosts.sh"
if [[ -n $before ]]; then
  echo "building $before" >&2
  git -C "$root" worktree add --detach "$work/before-tree" "$before" >/dev/null 2>&1
  trap '"$hosts_dir/testbed.sh" cleanup "$state" || true
    git -C "$root" worktree remove --force "$work/before-tree" || true
    rm -rf "$work"' EXIT
  cmake -S "$work/before-tree" -B "$work/before-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$work/before-build" --target qel-installer >/dev/null
fi
boot_server_and_nodes 1

write_deployment "$work/server.yml" ssh yes 1 \
  "  - {targets: [${host_names[0]}], components: [server]}"
node_deployment="  - {targets: [${host_names[1]}], components: [node]}"
write_deployment "$work/node.yml" ssh yes 1 "$node_deployment"
write_deployment "$work/node-no-gate.yml" ssh yes 1 "$node_deployment" "qeli_health_wait: 0s"
write_reset "$work/reset-node.sh" 1

echo "installing the Server" >&2
"$program" -deployment "$work/server.yml" >"$work/server.out"

wait_for_quiet
note=$(machine_note)
echo "timing: $runs rounds of the Node's fresh install" >&2
commands=(--prepare "$work/reset-node.sh"
  --command-name "health gate 5s (default)" "$program -deployment $work/node.yml"
  --command-name "health gate off (0s)" "$program -deployment $work/node-no-gate.yml")
if [[ -n $before ]]; then
  commands+=(--command-name "before the gate ($before)"
    "$work/before-build/qel-installer -deployment $work/node.yml")
fi
time_in_rounds "$runs" "$work/timing" "${commands[@]}"
round_medians "$work/timing" "$runs" >"$work/medians"

mkdir -p "$results"
table=$results/fresh-node.md
python3 - "$work" "$runs" "$note" "$max_load" >"$table" <<'PY'
import sys
work, runs, note, max_load = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
lines = [line.rstrip("\n").split("\t", 1) for line in open(f"{work}/medians")]
medians, names = [float(median) for median, _ in lines], [name for _, name in lines]
print("# One Node's fresh install, with and without the health gate\n")
print(f"{note}; timing started once the load average was at most {max_load}\n")
print(f"Median of {runs} rounds, each round running every variant once, in turn, on a Node booted")
print("afresh from the image before every run; the Server was installed once before.\n")
print("| run | median wall time (s) | / gate off |")
print("|---|---:|---:|")
for name, median in zip(names, medians):
    print(f"| {name} | {median:.2f} | {median / medians[1]:.2f} |")
print()
print(f"The default gate adds {medians[0] - medians[1]:.2f} s to the run; its wait is 5 s.")
PY
cat "$table"
