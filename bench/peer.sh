#!/usr/bin/env bash
# qel-installer beside the playbook an operator would write instead (bench/peer/site.yml, run with
# ansible-core, also with the mitogen strategy of ansible-mitogen), on the same booted hosts in the
# same minutes, so that every figure is a ratio taken under the same conditions.
#
# It boots seven Debian 12 hosts (bench/hosts.sh): a Server and six Nodes. First it checks that
# both tools leave the same end state: the playbook installs the Server and the first Node and the
# installer then changes nothing but the package metadata; the hosts are booted afresh, the
# installer installs them and the playbook then changes nothing either. Then it times, with
# hyperfine:
#   1. the no-op second run of the Server and the first Node: the installer with one connection
#      per command and with the shared connection; the playbook with its defaults, with pipelining,
#      with pipelining and fact gathering off, and with the mitogen strategy and fact gathering
#      off; the one-session floor (the installer's remote commands replayed in one ssh session per
#      host);
#   2. a fresh install of the six Nodes, the Nodes booted afresh before every run: the installer
#      at parallel 6 and 1 (shared connections, the health gate off as the playbook has none), the
#      playbook at forks 6 and 1 (its defaults) and with mitogen at forks 6.
# After each tool's last fresh install the other tool runs once and must change nothing but the
# package metadata.
#
#   sudo bench/peer.sh              # writes bench/results/peer.md; RUNS=5, FRESH_RUNS=3
#
# Needs root, systemd-nspawn, debootstrap (scripts/install-deps), hyperfine, sshpass, ansible-core
# and ansible-mitogen (apt-get install hyperfine ansible-core ansible-mitogen). Aims: the no-op run
# with the shared connection at least 5 times faster than the playbook's defaults, 3.5 times faster
# than its fastest setting and 6 times faster than with mitogen, within 1.3 times the floor; the
# fresh install at parallel 6 faster than the playbook at forks 6.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need hyperfine sshpass python3 base64 ansible-playbook dpkg
# The mitogen strategy from the folder of Debian's package.
mitogen_plugins=$(dpkg -L ansible-mitogen 2>/dev/null |
  grep -m 1 '/ansible_mitogen/plugins/strategy$') || {
  echo "ansible-mitogen is missing: apt-get install ansible-mitogen (see bench/README.md)" >&2
  exit 1
}
runs=${RUNS:-5}
fresh_runs=${FRESH_RUNS:-3}
nodes=6
playbook=$bench_dir/peer/site.yml

program=$(build_program)
work=$(mktemp -d)
source "$bench_dir/hosts.sh"
boot_server_and_nodes "$nodes"
write_ssh_recorder "$work/ssh-recorder"

# The store password that the stand-in Server's package expects, as the installer's defaults give it.
store_pass=$(sed -n 's/^ssl_store_pass: *//p' "$root/defaults/server.yml")

# The playbook's inventory: the Server when server is "yes", and the Nodes of the given numbers.
# The names are given, as the playbook's run without fact gathering cannot find them.
write_inventory() {
  local file=$1 server=$2 i
  shift 2
  {
    cat <<YAML
all:
  vars:
    ansible_ssh_common_args: '$common'
    mervanth_repo: file:/srv/qel-repo
    orig_admin_pass: '$initial_admin'
    admin_pass: '$admin_pass'
    db_pass: '$db_pass'
    ssl_store_pass: '$store_pass'
    server_fqdn: $server_fqdn
  children:
    server:
      hosts:
YAML
    [[ $server == yes ]] && cat <<YAML
        ${host_names[0]}:
          ansible_host: ${address[0]}
          ansible_user: deployer
          ansible_ssh_private_key_file: $work/client_key
YAML
    echo "    node:"
    echo "      hosts:"
    for i in "$@"; do
      cat <<YAML
        ${host_names[i]}:
          ansible_host: ${address[i]}
          ansible_user: root
          ansible_password: '$root_password'
          ansible_ssh_extra_args: '$node_options'
          node_name: ${host_names[i]}
YAML
    done
  } >"$file"
}

pair_deployments=$(server_and_node_deployments)
write_deployment "$work/pair-plain.yml" ssh no 1 "$pair_deployments"
write_deployment "$work/pair-shared.yml" ssh yes 1 "$pair_deployments"
write_deployment "$work/pair-recorded.yml" "$work/ssh-recorder" no 1 "$pair_deployments"
# The playbook has no health gate: the installer's fresh installs leave out theirs, so that both
# do the same work.
for parallel in 6 1; do
  write_deployment "$work/fleet-$parallel.yml" ssh yes "$nodes" \
    "  - {targets: [$node_list], components: [node], parallel: $parallel}" "qeli_health_wait: 0s"
done
write_inventory "$work/pair-inventory.yml" yes 1
write_inventory "$work/fleet-inventory.yml" no $(seq 1 "$nodes")
write_reset "$work/reset-pair.sh" 0 1
write_reset "$work/reset-nodes.sh" $(seq 1 "$nodes")

# The playbook's settings: its defaults (interpreter discovery kept, its warning silenced), with
# its own control sockets and temporary files in this script's directory.
peer_env=(env ANSIBLE_PYTHON_INTERPRETER=auto_silent ANSIBLE_NOCOLOR=1
  ANSIBLE_SSH_CONTROL_PATH_DIR="$work/ansible-cp" ANSIBLE_LOCAL_TEMP="$work/ansible-tmp"
  ANSIBLE_RETRY_FILES_ENABLED=0)
pipelining=(ANSIBLE_PIPELINING=True)
no_facts=(ANSIBLE_PIPELINING=True ANSIBLE_GATHERING=explicit)
# One connection and one Python process per host that run every task, without fact gathering.
mitogen=(ANSIBLE_STRATEGY=mitogen_linear ANSIBLE_STRATEGY_PLUGINS="$mitogen_plugins"
  ANSIBLE_GATHERING=explicit)

# The steps or tasks that a run changed, one per line, with the host; the package metadata refresh,
# which both tools repeat on every run, left out.
changes_by_installer() {
  grep -E '^updated: ' "$1" | grep -v '] Refresh package metadata$' || true
}
changes_by_playbook() {
  python3 - "$1" <<'PY'
import re, sys
task = None
for line in open(sys.argv[1]):
    if heading := re.match(r"TASK \[(.*)\] \*+$", line.rstrip()):
        task = heading.group(1)
    elif (changed := re.match(r"changed: \[([^\]]+)\]", line)) and task != "Refresh package metadata":
        print(f"changed: [{changed.group(1)}] {task}")
PY
}
# Runs the other tool after one tool's installation: it must change nothing but the package
# metadata.
expect_no_change() {
  local what=$1 changes=$2
  if [[ -n $changes ]]; then
    echo "$what changed what the other tool had installed:" >&2
    echo "$changes" >&2
    exit 1
  fi
  echo "$what: nothing to change" >&2
}
installer_after() {
  "$program" -deployment "$1" >"$work/check.out"
  expect_no_change "$2" "$(changes_by_installer "$work/check.out")"
}
playbook_after() {
  "${peer_env[@]}" ansible-playbook -i "$1" "$playbook" >"$work/check.out"
  expect_no_change "$2" "$(changes_by_playbook "$work/check.out")"
}

echo "the same end state, both ways" >&2
"${peer_env[@]}" ansible-playbook -i "$work/pair-inventory.yml" "$playbook" >"$work/peer-install.out"
installer_after "$work/pair-shared.yml" "the installer after the playbook"
"$work/reset-pair.sh"
"$program" -deployment "$work/pair-plain.yml" >"$work/install.out"
playbook_after "$work/pair-inventory.yml" "the playbook after the installer"

echo "the floor: the installer's remote commands of a second run" >&2
RECORD=$work/pair.record "$program" -deployment "$work/pair-recorded.yml" >/dev/null
write_floor "$work/floor.sh" "$work/pair.record" 0 1

peer_command() {
  local settings=$1
  shift
  echo "${peer_env[*]} $settings ansible-playbook $* $playbook"
}
echo "timing the no-op second run: $runs runs of each" >&2
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/noop.json" \
  --command-name "installer, one connection per command" "$program -deployment $work/pair-plain.yml" \
  --command-name "installer, shared connection" "$program -deployment $work/pair-shared.yml" \
  --command-name "playbook, defaults" "$(peer_command "" -i "$work/pair-inventory.yml")" \
  --command-name "playbook, pipelining" \
  "$(peer_command "${pipelining[*]}" -i "$work/pair-inventory.yml")" \
  --command-name "playbook, pipelining, no fact gathering" \
  "$(peer_command "${no_facts[*]}" -i "$work/pair-inventory.yml")" \
  --command-name "playbook, mitogen, no fact gathering" \
  "$(peer_command "${mitogen[*]}" -i "$work/pair-inventory.yml")" \
  --command-name "floor: one session per host" "$work/floor.sh" >&2

echo "timing the fresh install of $nodes Nodes: $fresh_runs runs of each" >&2
fresh() {
  local name=$1 command=$2
  hyperfine -N --runs "$fresh_runs" --prepare "$work/reset-nodes.sh" \
    --export-json "$work/fresh-$3.json" --command-name "$name" "$command" >&2
}
fresh "installer, parallel 6" "$program -deployment $work/fleet-6.yml" installer-6
fresh "installer, parallel 1" "$program -deployment $work/fleet-1.yml" installer-1
playbook_after "$work/fleet-inventory.yml" "the playbook after the installer's fresh Nodes"
fresh "playbook, forks 6" "$(peer_command "" -f 6 -i "$work/fleet-inventory.yml")" playbook-6
fresh "playbook, forks 1" "$(peer_command "" -f 1 -i "$work/fleet-inventory.yml")" playbook-1
fresh "playbook, mitogen, forks 6" \
  "$(peer_command "${mitogen[*]}" -f 6 -i "$work/fleet-inventory.yml")" playbook-mitogen-6
installer_after "$work/fleet-6.yml" "the installer after the playbook's fresh Nodes"

versions="qel-installer $("$program" -version), ansible-core $(ansible-playbook --version |
  sed -n '1s/.*core \([0-9.]*\).*/\1/p'), ansible-mitogen $(dpkg-query -W -f '${Version}' \
  ansible-mitogen), $(ssh -V 2>&1 | cut -d, -f1), hyperfine $(hyperfine --version | cut -d' ' -f2)"
mkdir -p "$results"
table=$results/peer.md
status=0
python3 - "$work" "$(machine_note)" "$versions" "$runs" "$fresh_runs" >"$table" <<'PY' || status=$?
import json, sys
work, machine, versions, runs, fresh_runs = sys.argv[1:]
noop = json.load(open(f"{work}/noop.json"))["results"]
fresh = [json.load(open(f"{work}/fresh-{name}.json"))["results"][0]
         for name in ("installer-6", "installer-1", "playbook-6", "playbook-1",
                      "playbook-mitogen-6")]
def row(result):
    spread = "" if result["stddev"] is None else f"{result['stddev']:.2f}"
    return (f"| {result['command']} | {result['median']:.2f} | {result['min']:.2f} – "
            f"{result['max']:.2f} | {spread} |")
print("# qel-installer and the playbook on the same booted hosts\n")
print(machine + "\n")
print(versions + "\n")
print(f"Seven Debian 12 hosts booted on this machine (bench/hosts.sh). The table gives hyperfine's")
print(f"median, range and standard deviation: {runs} runs after a warm-up for the no-op run, {fresh_runs}")
print("runs for the fresh install, each on Nodes booted afresh from the image. Rerun with")
print("`sudo bench/peer.sh` (`RUNS`, `FRESH_RUNS`); bench/peer/README.md says what the playbook does.\n")
print("## No-op second run of the Server and one Node\n")
print("| run | median (s) | range (s) | σ (s) |")
print("|---|---:|---:|---:|")
for result in noop:
    print(row(result))
print("\n## Fresh install of six Nodes\n")
print("| run | median (s) | range (s) | σ (s) |")
print("|---|---:|---:|---:|")
for result in fresh:
    print(row(result))
median = {r["command"]: r["median"] for r in noop + fresh}
shared = median["installer, shared connection"]
playbook_fastest = min(r["median"] for r in noop if r["command"].startswith("playbook, "))
ratios = [
    ("playbook defaults / installer with the shared connection",
     median["playbook, defaults"] / shared, ">=", 5),
    ("playbook's fastest setting / installer with the shared connection",
     playbook_fastest / shared, ">=", 3.5),
    ("playbook with mitogen / installer with the shared connection",
     median["playbook, mitogen, no fact gathering"] / shared, ">=", 6),
    ("installer with the shared connection / one-session floor",
     shared / median["floor: one session per host"], "<=", 1.3),
    ("playbook at forks 6 / installer at parallel 6, fresh install",
     median["playbook, forks 6"] / median["installer, parallel 6"], ">", 1),
    ("playbook with mitogen at forks 6 / installer at parallel 6, fresh install",
     median["playbook, mitogen, forks 6"] / median["installer, parallel 6"], None, None),
    ("installer at parallel 1 / parallel 6, fresh install",
     median["installer, parallel 1"] / median["installer, parallel 6"], None, None),
    ("playbook at forks 1 / forks 6, fresh install",
     median["playbook, forks 1"] / median["playbook, forks 6"], None, None),
]
print("\n## Ratios\n")
failed = 0
for what, value, relation, aim in ratios:
    if relation is None:
        print(f"- {what}: {value:.2f}")
        continue
    ok = {">=": value >= aim, "<=": value <= aim, ">": value > aim}[relation]
    failed += not ok
    print(f"- {'met' if ok else 'missed'}: {what}: {value:.2f} (aim {relation} {aim})")
sys.exit(1 if failed else 0)
PY
cat "$table"
exit "$status"
