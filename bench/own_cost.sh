#!/usr/bin/env bash
# The installer's own cost, without any network: a dry run of the Server and the Node on 1, 10, 100
# and 1,000 targets reached through a stand-in ssh client that answers at once
# (tests/tools/stand_in_ssh.cpp).
# A dry run still runs the fact commands and the file reads and tests on every target; the other
# commands are only described. For each size it gives the number of remote commands, the median
# wall time, the installer's own CPU time in total and per remote command (the CPU time that the
# stand-in reports for itself is taken off hyperfine's user + system time), and the peak memory
# from /usr/bin/time -v. The start-up cost (reading the files, loading the program) shows in the
# 1-target run; the marginal CPU per remote command beyond it shows whether the growth is linear.
#
#   bench/own_cost.sh            # writes bench/results/own-cost.md
#
# Targets: under 0.5 ms of CPU per remote command; under 16 MB peak memory at 1,000 targets.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need hyperfine /usr/bin/time python3 c++

program=$(build_program)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -O2 -o "$work/ssh" "$root/tests/tools/stand_in_ssh.cpp"
export STAND_IN_LOG=$work/stand-in.log

write_deployment() {
  local targets=$1 file=$2 i
  {
    echo "vars:"
    echo "  qeli_user: root"
    echo "  qeli_ssh_executable: $work/ssh"
    echo "  admin_pass: bench-admin-password"
    echo "  orig_admin_pass: bench-initial-password"
    echo "  db_pass: bench-database-password"
    echo "targets:"
    for ((i = 1; i <= targets; i++)); do echo "  host$i: {}"; done
    echo "deployments:"
    echo "  - targets: [$(seq -s ', ' -f 'host%g' 1 "$targets")]"
    echo "    components: [server, node]"
  } >"$file"
}

# Fewer repetitions for the long runs; each still gives a median of several.
declare -A runs=([1]=20 [10]=10 [100]=5 [1000]=3)
raw=$work/raw.txt
for targets in 1 10 100 1000; do
  deployment=$work/deployment-$targets.yml
  write_deployment "$targets" "$deployment"
  command=("$program" -dry-run -deployment "$deployment")

  commands=$("${command[@]}" -debug | grep -c '^DEBUG module=ssh-command$')

  rm -f "$STAND_IN_LOG"
  hyperfine -N --warmup 0 --runs "${runs[$targets]}" --export-json "$work/timing.json" \
    "${command[*]}" >/dev/null
  stand_in_cpu=$(awk -v runs="${runs[$targets]}" '{ sum += $1 } END { print sum / runs / 1e6 }' \
    "$STAND_IN_LOG")

  /usr/bin/time -v "${command[@]}" >/dev/null 2>"$work/time.txt"
  peak_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")

  echo "$targets $commands $(hyperfine_field "$work/timing.json" 0 median)" \
    "$(hyperfine_field "$work/timing.json" 0 cpu) $stand_in_cpu $peak_kb" | tee -a "$raw" >&2
done

mkdir -p "$results"
table=$results/own-cost.md
status=0
python3 - "$raw" "$(machine_note)" >"$table" <<'PY' || status=$?
import sys
rows = []
for line in open(sys.argv[1]):
    targets, commands, wall, cpu, stand_in, peak_kb = line.split()
    rows.append((int(targets), int(commands), float(wall), float(cpu) - float(stand_in),
                 float(peak_kb) / 1024))
print("# Installer's own cost: dry run of Server + Node through a stand-in ssh client\n")
print(sys.argv[2] + "\n")
print("Own CPU is hyperfine's mean user + system time less the CPU time the stand-in client reports")
print("for itself. Marginal CPU is the growth over the 1-target run divided by the added commands.\n")
print("| targets | remote commands | wall time, median (s) | own CPU (ms) | own CPU per remote "
      "command (ms) | marginal CPU per remote command (ms) | peak memory (MB) |")
print("|---:|---:|---:|---:|---:|---:|---:|")
_, base_commands, _, base_cpu, _ = rows[0]
for targets, commands, wall, own, peak in rows:
    marginal = (f"{(own - base_cpu) * 1e3 / (commands - base_commands):.3f}"
                if commands > base_commands else "")
    print(f"| {targets} | {commands} | {wall:.3f} | {own * 1e3:.1f} | "
          f"{own * 1e3 / commands:.3f} | {marginal} | {peak:.1f} |")
largest = rows[-1]
checks = [
    ("own CPU per remote command at 1,000 targets (ms)", largest[3] * 1e3 / largest[1], 0.5),
    ("marginal CPU per remote command at 1,000 targets (ms)",
     (largest[3] - base_cpu) * 1e3 / (largest[1] - base_commands), 0.5),
    ("peak memory at 1,000 targets (MB)", largest[4], 16),
]
print()
failed = 0
for what, value, limit in checks:
    ok = value < limit
    failed += not ok
    print(f"- {'PASS' if ok else 'FAIL'} {what}: {value:.3f}, target under {limit}")
sys.exit(1 if failed else 0)
PY
cat "$table"
exit "$status"
