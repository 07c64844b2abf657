#!/usr/bin/env bash
# Running targets side by side at scale, without any network: a dry run of the Node on 1,000
# targets reached through the stand-in ssh client (tests/tools/stand_in_ssh.cpp) with a fixed delay
# per invocation, as a network round trip would add, at parallel 1, 10, 50 and 200. For each it
# gives the wall time and the speed-up over parallel 1, the installer's own CPU time per remote
# command (the CPU time that the stand-in reports for itself is taken off the total from
# /usr/bin/time) and the peak memory. A first run at parallel 1 without the delay is the control for
# the CPU figures: the same commands, with no idle time between them. Every setting runs twice in a
# row, without and with -events (a JSON Lines file of every step), so that the cost of the events
# is read off side by side.
#
#   bench/fleet_scale.sh        # writes bench/results/fleet-scale.md; DELAY_MS=50, RUNS=1
#   SETTINGS="1:0 50:50" bench/fleet_scale.sh    # only these parallel:delay settings
#
# Parallel 1 takes about half an hour. Targets: a speed-up of at least 0.8 times the parallel count
# up to 50; under 0.5 ms of own CPU per remote command at every count; under 64 MB peak memory at
# parallel 200; at most 5 % more own CPU with the events than without.
#
# A last run takes the fleet to 10,000 targets at parallel 1000, each through a session shell that
# the stand-in answers, under the usual soft limit of 1,024 open files (ulimit -Sn 1024, the hard
# limit as the system sets it), into bench/results/fleet-scale-10000.md: the wall time, the own CPU
# per remote command, the peak memory and the peak of the installer's open descriptors, sampled
# every 50 ms. Targets: no target fails; under 0.5 ms own CPU per remote command; under 256 MB peak
# memory.
#
#   SETTINGS= bench/fleet_scale.sh        # the 10,000-target run alone
#   SCALE=no bench/fleet_scale.sh         # without it
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need /usr/bin/time python3 c++
delay=${DELAY_MS:-50}
runs=${RUNS:-1}
targets=1000

program=$(build_program)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -O2 -o "$work/ssh" "$root/tests/tools/stand_in_ssh.cpp"

raw=$work/raw.txt
: >"$raw"
for setting in ${SETTINGS-1:0 1:$delay 10:$delay 50:$delay 200:$delay}; do
  parallel=${setting%:*}
  write_fleet_deployment "$work/ssh" "$parallel" "$work/deployment.yml" "$targets"
  for ((run = 1; run <= runs; run++)); do
    for events in no yes; do
      extra=()
      [[ $events == yes ]] && extra=(-events "$work/events.jsonl")
      export STAND_IN_LOG=$work/stand-in.log STAND_IN_DELAY_MS=${setting#*:}
      rm -f "$STAND_IN_LOG"
      /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" \
        "$program" -dry-run -deployment "$work/deployment.yml" "${extra[@]}" >"$work/out.txt"
      unset STAND_IN_LOG STAND_IN_DELAY_MS
      grep -q '^failed' "$work/out.txt" && { echo "a target failed" >&2; exit 1; }
      commands=$(wc -l <"$work/stand-in.log")
      stand_in_cpu=$(awk '{ sum += $1 } END { print sum / 1e6 }' "$work/stand-in.log")
      echo "$parallel ${setting#*:} $events $commands $(cat "$work/time.txt") $stand_in_cpu" |
        tee -a "$raw" >&2
    done
  done
done

# The peak of open descriptors of the program that /usr/bin/time runs as process pid's child,
# sampled every 50 ms until pid ends.
peak_descriptors() {
  local pid=$1 program="" peak=0 count
  while kill -0 "$pid" 2>/dev/null; do
    [[ -n $program ]] || program=$(pgrep -P "$pid" | head -1 || true)
    if [[ -n $program ]]; then
      count=$(find "/proc/$program/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
      ((count > peak)) && peak=$count
    fi
    sleep 0.05
  done
  echo "$peak"
}

scale_raw=$work/scale.txt
if [[ ${SCALE:-yes} != no ]]; then
  scale_targets=10000 scale_parallel=1000
  write_fleet_deployment "$work/ssh" "$scale_parallel" "$work/scale.yml" "$scale_targets" true
  # The load before the run: a thousand targets side by side raise it themselves.
  scale_note=$(machine_note)
  export STAND_IN_LOG=$work/stand-in.log STAND_IN_DELAY_MS=$delay
  rm -f "$STAND_IN_LOG"
  (
    ulimit -Sn 1024
    exec /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" \
      "$program" -dry-run -deployment "$work/scale.yml" >"$work/out.txt" 2>"$work/err.txt"
  ) &
  runner=$!
  peak_descriptors "$runner" >"$work/peak-fds.txt" &
  sampler=$!
  scale_status=0
  wait "$runner" || scale_status=$?
  wait "$sampler"
  unset STAND_IN_LOG STAND_IN_DELAY_MS
  if ((scale_status != 0)) || grep -q '^failed' "$work/out.txt"; then
    echo "the $scale_targets-target run failed (status $scale_status):" >&2
    tail -3 "$work/err.txt" >&2
    exit 1
  fi
  commands=$(wc -l <"$work/stand-in.log")
  stand_in_cpu=$(awk '{ sum += $1 } END { print sum / 1e6 }' "$work/stand-in.log")
  echo "$scale_targets $scale_parallel $delay $commands $(cat "$work/time.txt")" \
    "$(cat "$work/peak-fds.txt") $stand_in_cpu" | tee "$scale_raw" >&2
fi

mkdir -p "$results"
status=0
if [[ -s $raw ]]; then
  table=$results/fleet-scale.md
  python3 - "$raw" "$(machine_note)" "$delay" "$targets" >"$table" <<'PY' || status=$?
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    parallel, delay, events, commands, wall, user, system, peak_kb, stand_in = line.split()
    runs.setdefault((int(parallel), int(delay), events), []).append(
        (int(commands), float(wall), float(user) + float(system) - float(stand_in),
         float(peak_kb) / 1024, float(stand_in)))
rows = []
for (parallel, delay, events), samples in runs.items():
    commands = samples[0][0]
    rows.append((parallel, delay, events, commands, statistics.median(s[1] for s in samples),
                 statistics.median(s[2] for s in samples), max(s[3] for s in samples),
                 statistics.median(s[4] for s in samples)))
plain = [row for row in rows if row[2] == "no"]
with_events = {(row[0], row[1]): row for row in rows if row[2] == "yes"}
measured = [row for row in plain if row[1]]
base_wall = measured[0][4] if measured and measured[0][0] == 1 else None
print(f"# Node dry run on {sys.argv[4]} targets through a stand-in ssh client with a "
      f"{sys.argv[3]} ms delay\n")
print(sys.argv[2] + "\n")
print("Own CPU is the installer's user + system time less the CPU time the stand-in client reports")
print(f"for itself. Medians of {len(next(iter(runs.values())))} run(s) per row, each setting run")
print("without and then with -events. A row without delay is the control: the same commands with no")
print("idle time between them.\n")
print("| parallel | delay (ms) | -events | remote commands | wall time (s) | speed-up over parallel 1 | "
      "own CPU (s) | own CPU per remote command (ms) | stand-in CPU per invocation (ms) | "
      "peak memory (MB) |")
print("|---:|---:|:---:|---:|---:|---:|---:|---:|---:|---:|")
for parallel, delay, events, commands, wall, own, peak, stand_in in rows:
    speed_up = f"{base_wall / wall:.1f}" if delay and base_wall else ""
    print(f"| {parallel} | {delay} | {events} | {commands} | {wall:.1f} | {speed_up} | {own:.2f} | "
          f"{own * 1e3 / commands:.3f} | {stand_in * 1e3 / commands:.3f} | {peak:.1f} |")
checks = []
for parallel, delay, events, commands, wall, own, peak, stand_in in measured:
    if 1 < parallel <= 50 and base_wall:
        checks.append((f"speed-up at parallel {parallel}", base_wall / wall, ">=", 0.8 * parallel))
    checks.append((f"own CPU per remote command at parallel {parallel} (ms)",
                   own * 1e3 / commands, "<", 0.5))
if measured and measured[-1][0] == 200:
    checks.append(("peak memory at parallel 200 (MB)", measured[-1][6], "<", 64))
for parallel, delay, events, commands, wall, own, peak, stand_in in plain:
    if (parallel, delay) in with_events:
        checks.append((f"own CPU with -events over without at parallel {parallel}, delay {delay}",
                       with_events[(parallel, delay)][5] / own, "<=", 1.05))
print()
failed = 0
for what, value, relation, limit in checks:
    ok = {">=": value >= limit, "<=": value <= limit, "<": value < limit}[relation]
    failed += not ok
    print(f"- {'PASS' if ok else 'FAIL'} {what}: {value:.3f}, target {relation} {limit:g}")
sys.exit(1 if failed else 0)
PY
  cat "$table"
fi

if [[ -s $scale_raw ]]; then
  table=$results/fleet-scale-10000.md
  python3 - "$scale_raw" "$scale_note" >"$table" <<'PY' || status=$?
import sys
(targets, parallel, delay, commands, wall, user, system, peak_kb, peak_fds,
 stand_in) = open(sys.argv[1]).read().split()
own = float(user) + float(system) - float(stand_in)
per_command = own * 1e3 / int(commands)
peak_mb = float(peak_kb) / 1024
print(f"# Node dry run on {int(targets):,} targets, a session shell each, under ulimit -Sn 1024\n")
print(sys.argv[2] + "\n")
print(f"Through the stand-in ssh client with a {delay} ms delay, one run without -events. Own CPU is")
print("the installer's user + system time less the CPU time the stand-in client reports for itself;")
print("open descriptors are the installer's, sampled every 50 ms.\n")
print("| targets | parallel | remote commands | wall time (s) | own CPU (s) | "
      "own CPU per remote command (ms) | peak memory (MB) | peak open descriptors |")
print("|---:|---:|---:|---:|---:|---:|---:|---:|")
print(f"| {targets} | {parallel} | {commands} | {float(wall):.1f} | {own:.2f} | "
      f"{per_command:.3f} | {peak_mb:.1f} | {peak_fds} |\n")
failed = 0
for what, value, limit in [("own CPU per remote command (ms)", per_command, 0.5),
                           (f"peak memory at parallel {parallel} (MB)", peak_mb, 256)]:
    failed += value >= limit
    print(f"- {'PASS' if value < limit else 'FAIL'} {what}: {value:.3f}, target < {limit:g}")
print("- PASS no descriptor failure: every target ended without one")
sys.exit(1 if failed else 0)
PY
  cat "$table"
fi
exit "$status"
