#!/usr/bin/env bash
# A no-op second run of the Server and the Node on booted hosts in each way of reaching a target
# (a connection per command; a shared connection with a client per command, qeli_ssh_multiplex:
# master; a session shell per target with sudo per command, and with one sudo per session,
# qeli_ssh_multiplex: yes), and the floor for this machine: the same remote commands replayed in
# one ssh session per host.
#
# It boots two Debian 12 hosts with the end-to-end tests' scripts (tests/e2e/hosts: a cached root
# file system, systemd-nspawn on a bridge of its own, link-local addresses; the stand-in product
# from tests/e2e/product), installs the Server on the first (key login, sudo) and the Node on the
# second (root with a password, through sshpass), and then times second runs with hyperfine, all
# variants interleaved in one run. An ssh wrapper run once per variant counts the client
# invocations and records the remote command lines that the replay sends; the hosts' sshd logs
# count the connections. Everything it boots or writes is removed at the end.
#
#   sudo bench/second_run.sh        # writes bench/results/second-run.md; RUNS=10 by default
#
# Needs root, systemd-nspawn, debootstrap (scripts/install-deps), hyperfine and sshpass.
# Targets: the session shell at most 1.0 times the one-session floor with sudo per command, at
# most 0.9 times with one sudo per session. The figures are taken only on a quiet machine: when the
# load average does not fall to MAX_LOAD (1.5) within three minutes of the installation, the script
# fails without timing anything.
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

deployments=$(server_and_node_deployments)
# Each variant: its name, its qeli_ssh_multiplex and one more shared variable.
variants=(plain master session-sudo-each session)
declare -A multiplex=([plain]=no [master]=master [session-sudo-each]=yes [session]=yes)
declare -A more_vars=([session-sudo-each]="qeli_elevate_per_command: yes")
declare -A title=(
  [plain]="second run, one connection per command"
  [master]="second run, shared connection, a client per command (master)"
  [session-sudo-each]="second run, session shell, sudo per command"
  [session]="second run, session shell, one sudo per session (yes)"
)
for variant in "${variants[@]}"; do
  write_deployment "$work/$variant.yml" ssh "${multiplex[$variant]}" 1 "$deployments" \
    "${more_vars[$variant]:-}"
  write_deployment "$work/$variant-recorded.yml" "$work/ssh-recorder" "${multiplex[$variant]}" 1 \
    "$deployments" "${more_vars[$variant]:-}"
done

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
for variant in "${variants[@]}"; do
  before=$(accepted_connections)
  RECORD=$work/$variant.record "$program" -deployment "$work/$variant-recorded.yml" \
    >"$work/$variant.out"
  # sshd logs a login a moment after the client has it.
  sleep 1
  echo $(($(accepted_connections) - before)) >"$work/$variant.connections"
  expect_no_op "$work/$variant.out" "the $variant run"
done

write_floor "$work/floor.sh" "$work/plain.record" 0 1

wait_for_quiet
note=$(machine_note)

echo "timing: $runs runs of each, interleaved" >&2
commands=()
for variant in "${variants[@]}"; do
  commands+=(--command-name "${title[$variant]}" "$program -deployment $work/$variant.yml")
done
commands+=(--command-name "the same remote commands in one session per host" "$work/floor.sh")
time_in_rounds "$runs" "$work/timing" "${commands[@]}"
round_medians "$work/timing" "$runs" >"$work/medians"

mkdir -p "$results"
table=$results/second-run.md
status=0
counts=()
for variant in "${variants[@]}"; do
  counts+=("$(wc -l <"$work/$variant.record") $(cat "$work/$variant.connections")")
done
python3 - "$work" "$runs" "$note" "$max_load" "${counts[@]}" >"$table" <<'PY' || status=$?
import sys
work, runs, note, max_load = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
counts = [c.split() for c in sys.argv[5:]] + [["2", "2"]]
lines = [line.rstrip("\n").split("\t", 1) for line in open(f"{work}/medians")]
medians, names = [float(median) for median, _ in lines], [name for _, name in lines]
plain, master, session_each, session, floor = medians
print("# No-op second run of Server + Node on two booted hosts\n")
print(f"{note}; timing started once the load average was at most {max_load}\n")
print(f"Median of {runs} rounds, each round running every variant once, in turn. Invocations: ssh")
print("client programs started (with a shared connection, two of them per target close it at the")
print("end). Connections: logins that the hosts' sshd accepted.\n")
print("| run | median wall time (s) | / floor | ssh client invocations | SSH connections |")
print("|---|---:|---:|---:|---:|")
for name, median, (invocations, connections) in zip(names, medians, counts):
    print(f"| {name} | {median:.2f} | {median / floor:.2f} | {invocations} | {connections} |")
print()
print(f"One connection per command / shared connection with a client per command: {plain / master:.2f}; "
      f"client per command / session shell: {master / session:.2f}.")
checks = [
    ("session shell, sudo per command / one-session floor", session_each / floor, 1.0),
    ("session shell, one sudo / one-session floor", session / floor, 0.9),
]
print()
failed = 0
for what, value, limit in checks:
    ok = value <= limit
    failed += not ok
    print(f"- {'PASS' if ok else 'FAIL'} {what}: {value:.2f}, target <= {limit}")
sys.exit(1 if failed else 0)
PY
cat "$table"
exit "$status"
