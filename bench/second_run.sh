#!/usr/bin/env bash
# A no-op second run of the Server and the Node on booted hosts, with and without one shared SSH
# connection per target (qeli_ssh_multiplex), and the floor for this machine: the same remote
# commands replayed in one ssh session per host.
#
# It boots two Debian 12 hosts with the end-to-end tests' scripts (tests/e2e/hosts: a cached root
# file system, systemd-nspawn on a bridge of its own, link-local addresses; the stand-in product
# from tests/e2e/product), installs the Server on the first (key login, sudo) and the Node on the
# second (root with a password, through sshpass), and then times second runs with hyperfine. An ssh
# wrapper run once per variant counts the client invocations and records the remote command lines
# that the replay sends; the hosts' sshd logs count the connections. Everything it boots or writes is removed at the end.
#
#   sudo bench/second_run.sh        # writes bench/results/second-run.md; RUNS=10 by default
#
# Needs root, systemd-nspawn, debootstrap (scripts/install-deps), hyperfine and sshpass.
# Targets: with the shared connection at least 4.5 times faster than without, and within 1.3 times
# the one-session floor.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need hyperfine sshpass python3 base64
runs=${RUNS:-10}

program=$(build_program)
work=$(mktemp -d)
source "$bench_dir/hosts.sh"
names=(bench-server bench-node)
boot_hosts "${names[@]}"

write_ssh_recorder "$work/ssh-recorder"

deployments="  - {targets: [${names[0]}], components: [server]}
  - {targets: [${names[1]}], components: [node]}"
write_deployment "$work/plain.yml" ssh no 1 "$deployments"
write_deployment "$work/shared.yml" ssh yes 1 "$deployments"
write_deployment "$work/plain-recorded.yml" "$work/ssh-recorder" no 1 "$deployments"
write_deployment "$work/shared-recorded.yml" "$work/ssh-recorder" yes 1 "$deployments"

echo "installing the Server and the Node" >&2
"$program" -deployment "$work/plain.yml" >"$work/install.out"

# The connections the hosts' sshd accepted so far, both hosts together.
accepted_connections() {
  local name count=0
  for name in "${names[@]}"; do
    count=$((count + $("$hosts_dir/testbed.sh" exec "$state" "$name" \
      journalctl -u ssh.service --no-pager -o cat | grep -c '^Accepted')))
  done
  echo "$count"
}

# One recorded second run per variant: the client invocations and the connections it opened, and
# the commands to replay.
for variant in plain shared; do
  before=$(accepted_connections)
  RECORD=$work/$variant.record "$program" -deployment "$work/$variant-recorded.yml" \
    >"$work/$variant.out"
  # sshd logs a login a moment after the client has it.
  sleep 1
  echo $(($(accepted_connections) - before)) >"$work/$variant.connections"
done
grep -q '^updated: .*Install the Server' "$work/plain.out" &&
  { echo "the second run installed the Server again: not a no-op run" >&2; exit 1; }

write_floor "$work/floor.sh" "$work/plain.record" 0 1

echo "timing: $runs runs of each" >&2
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/timing.json" \
  --command-name "second run, one connection per command" "$program -deployment $work/plain.yml" \
  --command-name "second run, shared connection (qeli_ssh_multiplex)" \
  "$program -deployment $work/shared.yml" \
  --command-name "the same remote commands in one session per host" "$work/floor.sh" >&2

mkdir -p "$results"
table=$results/second-run.md
status=0
python3 - "$work/timing.json" "$(machine_note)" \
  "$(wc -l <"$work/plain.record") $(cat "$work/plain.connections")" \
  "$(wc -l <"$work/shared.record") $(cat "$work/shared.connections")" >"$table" <<'PY' || status=$?
import json, sys
results = json.load(open(sys.argv[1]))["results"]
plain, shared, floor = (r["median"] for r in results)
counts = [sys.argv[3].split(), sys.argv[4].split(), ["2", "2"]]
print("# No-op second run of Server + Node on two booted hosts\n")
print(sys.argv[2] + "\n")
print("Invocations: ssh client programs started (with the shared connection, two of them per target")
print("close it at the end). Connections: logins that the hosts' sshd accepted.\n")
print("| run | median wall time (s) | ssh client invocations | SSH connections |")
print("|---|---:|---:|---:|")
for result, (invocations, connections) in zip(results, counts):
    print(f"| {result['command']} | {result['median']:.2f} | {invocations} | {connections} |")
print()
print(f"Without / with the shared connection: {plain / shared:.2f}; "
      f"shared connection / floor: {shared / floor:.2f}.")
checks = [
    ("without / with the shared connection", plain / shared, ">=", 4.5),
    ("shared connection / one-session floor", shared / floor, "<=", 1.3),
]
print()
failed = 0
for what, value, relation, limit in checks:
    ok = value >= limit if relation == ">=" else value <= limit
    failed += not ok
    print(f"- {'PASS' if ok else 'FAIL'} {what}: {value:.2f}, target {relation} {limit}")
sys.exit(1 if failed else 0)
PY
cat "$table"
exit "$status"
