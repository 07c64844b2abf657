#!/usr/bin/env bash
# Where a no-op second run of the Server and the Node spends its time on the hosts: each remote
# command's own time, read from the host's clock, with the default settings and with the firewall
# questions forced to firewall-cmd (qeli_firewall_client: firewall-cmd), beside the installer's
# wall time with each.
#
# It boots two Debian 12 hosts like second_run.sh (the Server on the first: key login, sudo; the
# Node on the second: root with a password, through sshpass), installs both, and records the
# remote command lines of a second run with each setting through an ssh wrapper. The recorded runs
# open a connection per command, so that every command line passes the wrapper; the session shell
# of the timed runs gets the same lines, the Server's without the sudo around each, which the
# replay takes off. Then, in RUNS rounds, hyperfine runs each of these once, in turn: the
# installer's second run with each setting, with the operator's normal qeli_ssh_multiplex: yes, and
# each recording replayed in one ssh session per host (the Server's under one sudo, as the session
# shell runs), every command between two readings of the host's clock, so that neither the
# connection nor the client counts. The medians over the rounds make the table.
#
#   sudo bench/remote_work.sh       # writes bench/results/remote-work.md; RUNS=10 by default
#
# Needs root, systemd-nspawn, debootstrap (scripts/install-deps), hyperfine and sshpass. Aims: the
# installer's wall time with the default settings at most 0.75 times that forced to firewall-cmd;
# the Server's remote work (the sum of its commands' times) at most 0.5 times. Timing starts once
# the load average is at most MAX_LOAD (1.5). The recorded command lines hold the deployment's
# passwords: they stay in the script's private directory, and the table masks every secret the
# script knows and any value after a key that looks sensitive.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need hyperfine sshpass python3 base64
runs=${RUNS:-10}

program=$(build_program)
work=$(mktemp -d)
source "$bench_dir/hosts.sh"
boot_hosts bench-server bench-node
# The recordings and everything made from them are the owner's only (not so the hosts' files,
# which their own users read).
umask 077
write_ssh_recorder "$work/ssh-recorder"

# The store password that the stand-in Server's package expects, as the installer's defaults give it.
store_pass=$(sed -n 's/^ssl_store_pass: *//p' "$root/defaults/server.yml")

deployments=$(server_and_node_deployments)
settings=(default forced)
declare -A more_vars=([forced]="qeli_firewall_client: firewall-cmd")
declare -A title=([default]="default settings" [forced]="firewall forced to firewall-cmd")
for setting in "${settings[@]}"; do
  write_deployment "$work/$setting.yml" ssh yes 1 "$deployments" "${more_vars[$setting]:-}"
  write_deployment "$work/$setting-recorded.yml" "$work/ssh-recorder" no 1 "$deployments" \
    "${more_vars[$setting]:-}"
done

echo "installing the Server and the Node" >&2
"$program" -deployment "$work/default.yml" >"$work/install.out"

# Makes, from a recording, the script that each host runs in its one session (every command, with
# no input, in a subshell between two readings of the clock, which go to descriptor 3 as
# "qel-time INDEX START END" in nanoseconds; a first ":" shows what the readings themselves take),
# the commands of each host as JSON for the table, and the replay that hyperfine runs: each host's
# session in turn, the readings appended to a file per host.
write_timed_replay() {
  local setting=$1
  local prefix=$work/replay-$setting
  python3 - "$work/$setting.record" "${address[0]}" "${address[1]}" "$prefix" <<'PY'
import base64, json, shlex, sys
record, server, node, prefix = sys.argv[1:]
# The wrapper around each of the Server's commands when every command has a connection of its own.
sudo = "sudo -H -n -u 'root' -- /bin/sh -c "
commands = {"server": [], "node": []}
for line in open(record):
    address, encoded = line.split()
    host = {server: "server", node: "node"}[address]
    command = base64.b64decode(encoded).decode()
    if command.startswith(sudo):
        [command] = shlex.split(command[len(sudo):])
    commands[host].append(command)
for host, lines in commands.items():
    with open(f"{prefix}.{host}", "w") as script:
        script.write("exec 3>&1 >/dev/null 2>&1\n")
        for index, command in [(-1, ":")] + list(enumerate(lines)):
            script.write(f"start=$(date +%s%N)\n( {command}\n) </dev/null 3>&-\n"
                         f'echo "qel-time {index} $start $(date +%s%N)" >&3\n')
json.dump(commands, open(f"{prefix}.json", "w"))
PY
  cat >"$prefix.sh" <<SH
#!/bin/sh
$(server_ssh 0) sudo -H -n -u root -- /bin/sh -s <$prefix.server >>$prefix.times-server \
  2>>$prefix.errors
$(node_ssh 1) /bin/sh -s <$prefix.node >>$prefix.times-node 2>>$prefix.errors
SH
  chmod 0700 "$prefix.sh"
}

for setting in "${settings[@]}"; do
  echo "recording the remote commands of a second run: ${title[$setting]}" >&2
  RECORD=$work/$setting.record "$program" -deployment "$work/$setting-recorded.yml" \
    >"$work/$setting.out"
  expect_no_op "$work/$setting.out" "the recorded run with the ${title[$setting]}"
  write_timed_replay "$setting"
done

wait_for_quiet
note=$(machine_note)

echo "timing: $runs rounds of the installer's runs and the replays" >&2
commands=()
for setting in "${settings[@]}"; do
  commands+=(--command-name "installer, ${title[$setting]}" "$program -deployment $work/$setting.yml")
done
for setting in "${settings[@]}"; do
  commands+=(--command-name "replay in one session per host, ${title[$setting]}"
    "$work/replay-$setting.sh")
done
time_in_rounds "$runs" "$work/timing" "${commands[@]}"
round_medians "$work/timing" "$runs" >"$work/medians"

mkdir -p "$results"
table=$results/remote-work.md
status=0
# The secrets go to the table's maker through its environment, which only its owner can read.
secrets=$(printf '%s\n' "$root_password" "$initial_admin" "$admin_pass" "$db_pass" "$store_pass")
QEL_SECRETS=$secrets python3 - "$work" "$runs" "$note" "$max_load" >"$table" <<'PY' || status=$?
import json, os, re, statistics, sys
work, runs, note, max_load = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
secrets = sorted(filter(None, os.environ["QEL_SECRETS"].split("\n")), key=len, reverse=True)
settings = {"default": "default settings", "forced": "firewall forced to firewall-cmd"}
hosts = {"server": "Server", "node": "Node"}
MASK = "********"
# Values after a key that looks sensitive ("db_pass=...", "pass:...", "-storepass ...",
# "--password ..."), whatever the script knows of them.
after_key = re.compile(r"(?i)((?:pass|secret|token|key)[\w.-]*['\"]?\s*[=:]\s*['\"]?)"
                       r"([^\s'\"&;|,}]+)")
after_option = re.compile(r"(?i)(\s-{1,2}[\w-]*(?:pass|secret|token)[\w-]*\s+['\"]?)([^\s'\"]+)")

def mask(text):
    for secret in secrets:
        text = text.replace(secret, MASK)
    text = after_key.sub(lambda m: m.group(1) + MASK, text)
    return after_option.sub(lambda m: m.group(1) + MASK, text)

def shown(command, width=100):
    text = mask(command).replace("\n", " ⏎ ")
    text = text if len(text) <= width else text[:width] + "…"
    text = text.replace("|", "\\|")
    return f"`` {text} ``" if "`" in text else f"`{text}`"

def readings(setting, host):
    """The median of each command's time over the replays, in seconds, by index."""
    times = {}
    for line in open(f"{work}/replay-{setting}.times-{host}"):
        marker, index, start, end = line.split()
        if marker == "qel-time":
            times.setdefault(int(index), []).append((int(end) - int(start)) / 1e9)
    return {index: statistics.median(values) for index, values in times.items()}

wall = {name: float(median) for median, name in
        (line.rstrip("\n").split("\t", 1) for line in open(f"{work}/medians"))}
commands, medians = {}, {}
for setting in settings:
    commands[setting] = json.load(open(f"{work}/replay-{setting}.json"))
    for host in hosts:
        medians[setting, host] = readings(setting, host)
        missing = len(commands[setting][host]) + 1 - len(medians[setting, host])
        if missing:
            sys.exit(f"the {setting} replay on the {host} timed {missing} commands too few")
total = {key: sum(t for index, t in times.items() if index >= 0) for key, times in medians.items()}
installer = {s: wall[f"installer, {title}"] for s, title in settings.items()}
replay = {s: wall[f"replay in one session per host, {title}"] for s, title in settings.items()}
clock = statistics.median(times[-1] for times in medians.values())

print("# Remote work of a no-op second run of Server + Node\n")
print(f"{note}; timing started once the load average was at most {max_load}\n")
print(f"Median of {runs} rounds, each running every command once, in turn: the installer's second")
print("run with the shared connection (`qeli_ssh_multiplex: yes`), and the remote command lines of")
print("a recorded second run replayed in one ssh session per host, each command timed on the host")
print(f"(two readings of its clock, which add about {clock * 1e3:.1f} ms to each). The commands run")
print("without input, as almost all do in the installer's run; the Server's login requests read")
print("their credentials from it (`--config -`), so the replayed ones send none. Secrets and the")
print("values after sensitive-looking keys are masked.\n")
print("## Wall time and remote work\n")
print("| settings | installer (s) | replay, both hosts (s) | Server commands | Server's sum (s) "
      "| Node commands | Node's sum (s) |")
print("|---|---:|---:|---:|---:|---:|---:|")
for setting, title in settings.items():
    print(f"| {title} | {installer[setting]:.2f} | {replay[setting]:.2f} "
          f"| {len(commands[setting]['server'])} | {total[setting, 'server']:.2f} "
          f"| {len(commands[setting]['node'])} | {total[setting, 'node']:.2f} |")
aims = [
    ("installer's wall time, default / forced firewall-cmd",
     installer["default"] / installer["forced"], 0.75),
    ("the Server's remote work, default / forced firewall-cmd",
     total["default", "server"] / total["forced", "server"], 0.5),
]
print()
failed = 0
for what, value, aim in aims:
    ok = value <= aim
    failed += not ok
    print(f"- {'met' if ok else 'missed'}: {what}: {value:.2f} (aim <= {aim})")
for setting, title in settings.items():
    for host, name in hosts.items():
        times = medians[setting, host]
        print(f"\n## {name}, {title}: commands by time\n")
        print(f"Sum {total[setting, host]:.2f} s over {len(commands[setting][host])} commands; "
              "# is the command's place in the run.\n")
        print("| # | median (ms) | share | command |")
        print("|---:|---:|---:|---|")
        order = sorted(range(len(commands[setting][host])), key=lambda i: -times[i])
        for index in order:
            print(f"| {index + 1} | {times[index] * 1e3:.1f} "
                  f"| {times[index] / total[setting, host]:.0%} "
                  f"| {shown(commands[setting][host][index])} |")
sys.exit(1 if failed else 0)
PY
cat "$table"
exit "$status"
