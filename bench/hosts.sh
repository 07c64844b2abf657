# shellcheck shell=bash
# Booted Debian 12 hosts for the benchmarks, from the end-to-end tests' scripts (tests/e2e/hosts: a
# cached root file system, systemd-nspawn on a bridge of its own, link-local addresses; the stand-in
# product from tests/e2e/product). Sourced after lib.sh, with $work set to the script's private
# directory; everything booted and $work are removed when the script exits, also when it is
# killed. Defines:
#
#   boot_hosts NAME...   boots the hosts: address[i] is the address of the i-th, $work/known_hosts
#                        holds their host keys, host_names the names
#   boot_server_and_nodes COUNT
#                        boots bench-server and bench-node1 to COUNT; node_list names the Nodes as
#                        a deployment's target list does ("bench-node1, bench-node2")
#   write_reset FILE INDEX...
#                        a script that boots those hosts afresh from the image, so that nothing
#                        installed is left, and renews $work/known_hosts (hyperfine --prepare)
#
#   write_deployment FILE CLIENT MULTIPLEX NODES DEPLOYMENTS [VAR]
#                        the installer's deployment file: host 0 as the Server's target, hosts 1 to
#                        NODES as Nodes' targets, reached through the ssh client CLIENT with
#                        qeli_ssh_multiplex MULTIPLEX, the text DEPLOYMENTS under deployments, and
#                        VAR ("name: value") among the shared vars
#   server_and_node_deployments
#                        the deployments text that installs the Server on host 0 and the Node on
#                        host 1
#   server_target INDEX  the deployment file's entry for that host as a Server's: the sudo user
#                        "deployer" logging in with $work/client_key
#   node_target INDEX    the entry for that host as a Node's: root with a password, through sshpass
#   write_ssh_recorder FILE
#                        an ssh client that appends one line per invocation to the file $RECORD
#                        names: the destination's address and the remote command line, Base64-
#                        encoded; then it runs ssh
#   write_floor FILE RECORD SERVER NODE
#                        a script that replays the commands RECORD holds for the hosts SERVER and
#                        NODE, each host's in one ssh session with the same client options: the
#                        floor of what any tool can take for them
#   server_ssh INDEX, node_ssh INDEX
#                        the ssh client line, for a script, that reaches that host as the Server's
#                        or as a Node's target does, with the same client options; the remote
#                        command follows
#
# and what other tools' files need: $initial_admin (the stand-in Server's first admin password),
# $admin_pass, $db_pass, $server_fqdn (the Server's host name, once booted), $common (client
# options that trust the known hosts only); a Node's login is $root_password with $node_options.
: "${root:?source lib.sh before hosts.sh}"
: "${work:?set to a private directory before sourcing hosts.sh}"
need systemd-nspawn openssl
hosts_dir=$root/tests/e2e/hosts
state=$work/testbed
mkdir -p "$state"
trap '"$hosts_dir/testbed.sh" cleanup "$state" || true; rm -rf "$work"' EXIT
# Removes the hosts also when the script is killed before its trap runs.
setsid "$hosts_dir/testbed.sh" guard "$state" $$ </dev/null >/dev/null 2>&1 &

common="-F /dev/null -o UserKnownHostsFile=$work/known_hosts -o GlobalKnownHostsFile=/dev/null"
common+=" -o StrictHostKeyChecking=yes -o ConnectTimeout=10"
node_options="-o PubkeyAuthentication=no -o PreferredAuthentications=password"
root_password=$(openssl rand -hex 12)
initial_admin=$(openssl rand -hex 12)
admin_pass=$(openssl rand -hex 12)
db_pass=$(openssl rand -hex 12)
host_names=()

boot_hosts() {
  echo "preparing the hosts" >&2
  host_image=$("$hosts_dir/rootfs.sh")
  "$root/tests/e2e/product/build-repository.sh" "$work/repository" "$host_image/debs" \
    <<<"$initial_admin"
  ssh-keygen -q -t ed25519 -N '' -C qel-bench -f "$work/client_key"
  cp "$work/client_key.pub" "$state/"
  subnet=$("$hosts_dir/testbed.sh" network "$state")
  host_names=("$@")
  server_fqdn=${host_names[0]}.qel.test
  : >"$state/hosts"
  local i
  for i in "${!host_names[@]}"; do
    mkdir -p "$state/${host_names[i]}"
    echo "${host_names[i]}.qel.test" >"$state/${host_names[i]}/HOSTNAME"
    echo "169.254.$subnet.$((i + 2)) ${host_names[i]}.qel.test ${host_names[i]}" >>"$state/hosts"
  done
  for i in "${!host_names[@]}"; do boot_host "$i"; done
  write_known_hosts
}

boot_server_and_nodes() {
  local names=(bench-server) i
  for ((i = 1; i <= $1; i++)); do names+=("bench-node$i"); done
  boot_hosts "${names[@]}"
  # shellcheck disable=SC2034 # read by the scripts that source this file
  printf -v node_list '%s, ' "${names[@]:1}"
  node_list=${node_list%, }
}

write_reset() {
  local file=$1 i
  shift
  {
    echo "#!/usr/bin/env bash"
    echo "set -euo pipefail"
    for i in "$@"; do
      # The host's changes live in its overlay's upper layer; without it the image shows through.
      cat <<SH
'$hosts_dir/testbed.sh' stop '$state' '${host_names[i]}'
rm -rf '$state/${host_names[i]}/upper' '$state/${host_names[i]}/work' \
  '$state/${host_names[i]}'/ssh_host_*_key.pub
'$hosts_dir/testbed.sh' boot '$state' '${host_names[i]}' $((i + 2)) '$host_image' \
  '$work/repository' <<<'$root_password' >/dev/null
SH
    done
    declare -f write_known_hosts
    declare -p host_names address state work
    echo "write_known_hosts"
  } >"$file"
  chmod 0700 "$file"
}

boot_host() {
  address[$1]=$("$hosts_dir/testbed.sh" boot "$state" "${host_names[$1]}" $(($1 + 2)) \
    "$host_image" "$work/repository" <<<"$root_password")
}

write_known_hosts() {
  local i key
  : >"$work/known_hosts"
  for i in "${!host_names[@]}"; do
    for key in "$state/${host_names[i]}"/*.pub; do
      echo "${address[i]} $(cut -d' ' -f1-2 "$key")" >>"$work/known_hosts"
    done
  done
}

write_deployment() {
  local file=$1 client=$2 multiplex=$3 nodes=$4 deployments=$5 more_vars=${6:-} i
  {
    cat <<YAML
vars:
  qeli_ssh_executable: $client
  qeli_ssh_common_args: $common
  qeli_ssh_multiplex: $multiplex
${more_vars:+  $more_vars
}  mervanth_repo: file:/srv/qel-repo
  orig_admin_pass: '$initial_admin'
  admin_pass: '$admin_pass'
  db_pass: '$db_pass'
  server_fqdn: $server_fqdn
targets:
YAML
    server_target 0
    for ((i = 1; i <= nodes; i++)); do node_target "$i"; done
    echo "deployments:"
    echo "$deployments"
  } >"$file"
}

server_and_node_deployments() {
  echo "  - {targets: [${host_names[0]}], components: [server]}"
  echo "  - {targets: [${host_names[1]}], components: [node]}"
}

server_target() {
  cat <<YAML
  ${host_names[$1]}:
    vars:
      qeli_host: ${address[$1]}
      qeli_user: deployer
      qeli_ssh_private_key_file: $work/client_key
      qeli_elevate: yes
YAML
}

node_target() {
  cat <<YAML
  ${host_names[$1]}:
    vars:
      qeli_host: ${address[$1]}
      qeli_user: root
      qeli_password: '$root_password'
      qeli_ssh_extra_args: $node_options
YAML
}

write_ssh_recorder() {
  cat >"$1" <<SH
#!/bin/sh
for last; do :; done
address=\$(printf '%s\n' "\$*" | grep -o -m 1 '169\.254\.[0-9]*\.[0-9]*' | head -n 1)
printf '%s %s\n' "\$address" "\$(printf '%s' "\$last" | base64 -w0)" >>"\$RECORD"
exec ssh "\$@"
SH
  chmod 0755 "$1"
}

# Each command's input is empty, as almost all of them are in the real runs.
replay_script() {
  local record=$1 target_address=$2 line_address command
  while read -r line_address command; do
    [[ $line_address == "$target_address" ]] || continue
    printf '{ %s\n} </dev/null\n' "$(printf '%s' "$command" | base64 -d)"
  done <"$record"
}

write_floor() {
  local file=$1 record=$2 server=$3 node=$4
  replay_script "$record" "${address[server]}" >"$file.server"
  replay_script "$record" "${address[node]}" >"$file.node"
  cat >"$file" <<SH
#!/bin/sh
$(server_ssh "$server") /bin/sh -s <$file.server >/dev/null 2>&1
$(node_ssh "$node") /bin/sh -s <$file.node >/dev/null 2>&1
SH
  chmod 0700 "$file"
}

server_ssh() {
  echo "ssh -o BatchMode=yes $common -i $work/client_key deployer@${address[$1]}"
}

node_ssh() {
  echo "SSHPASS='$root_password' sshpass -e ssh -o BatchMode=no $common $node_options" \
    "root@${address[$1]}"
}
