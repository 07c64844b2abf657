#!/usr/bin/env bash
# Test hosts for the end-to-end tests: booted Debian containers, some dressed as hosts of the RedHat
# or SUSE family, on a bridge of their own, reached only through link-local addresses on that
# bridge. Everything a testbed creates is recorded in its state directory, so that `cleanup` (or
# the guard, when the test process dies) removes all of it.
#
#   testbed.sh network STATE                 bridge with a free 169.254.N.0/24; prints N
#   testbed.sh serve STATE DIRECTORY         serves DIRECTORY over HTTPS on 169.254.N.1, with a
#                                            certificate that hosts booted later trust; prints the
#                                            base address
#   testbed.sh boot STATE NAME INDEX ROOTFS REPOSITORY [FAMILY] < root-password
#                                            boots host NAME as 169.254.N.INDEX, a host of the
#                                            family debian (the default), redhat or suse (from
#                                            the image of rpm-rootfs.sh); prints its address
#   testbed.sh exec STATE NAME COMMAND...    runs COMMAND inside the host (no SSH involved)
#   testbed.sh stop STATE NAME               stops the host by its PID and removes its overlay
#   testbed.sh cleanup STATE                 stops every host, removes the bridge and STATE
#   testbed.sh guard STATE OWNER_PID         cleans up once OWNER_PID has gone (run it detached)
#
# STATE must hold, before `boot`: client_key.pub (authorized for root and for the sudo user
# "deployer") and hosts (lines for /etc/hosts). The host names are HOSTNAME files in STATE/NAME/.
set -euo pipefail

readonly grace_seconds=5
readonly boot_timeout_seconds=90
readonly https_port=8443
# Where a host keeps the programs of the other families' package managers, off its PATH, so that a
# step taking the wrong family's branch fails with "command not found".
readonly off_path_dir=/usr/lib/qel-e2e-off-path

die() {
  echo "testbed.sh: $*" >&2
  exit 1
}

init_pid() {
  local nspawn
  nspawn=$(cat "$1/pid" 2>/dev/null) || return 1
  # The container's init is the child of systemd-nspawn.
  local child
  for child in /proc/[0-9]*; do
    # The parent's PID is the second field after the command name, which may hold blanks.
    if [[ $(sed 's/^.*) //' "$child/stat" 2>/dev/null | cut -d' ' -f2) == "$nspawn" ]]; then
      echo "${child#/proc/}"
      return 0
    fi
  done
  return 1
}

cmd_network() {
  local state=$1 n bridge
  mkdir -p "$state"
  exec 8>/run/qel-e2e-network.lock
  flock 8
  for n in $(seq 10 250); do
    bridge="qele2e$n"
    ip link show "$bridge" >/dev/null 2>&1 && continue
    ip -4 addr show | grep -q "inet 169\.254\.$n\." && continue
    ip link add "$bridge" type bridge
    echo "$bridge" >"$state/bridge"
    echo "$n" >"$state/subnet"
    ip addr add "169.254.$n.1/24" dev "$bridge"
    ip link set "$bridge" up
    echo "$n"
    return 0
  done
  die "no free link-local subnet"
}

cmd_serve() {
  local state=$1 directory=$2 n address
  n=$(cat "$state/subnet")
  address="169.254.$n.1"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=qel-installer test repository" -addext "subjectAltName=IP:$address" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -keyout "$state/repository-tls.key" -out "$state/repository-ca.crt" 2>/dev/null
  setsid python3 "$(dirname "$0")/https-repository.py" "$directory" "$address" "$https_port" \
    "$state/repository-ca.crt" "$state/repository-tls.key" </dev/null >"$state/https.log" 2>&1 &
  echo $! >"$state/https.pid"
  local deadline=$((SECONDS + 10))
  until timeout 1 bash -c "exec 3<>/dev/tcp/$address/$https_port" 2>/dev/null; do
    if ! kill -0 "$(cat "$state/https.pid")" 2>/dev/null; then
      cat "$state/https.log" >&2
      die "the HTTPS server stopped"
    fi
    ((SECONDS < deadline)) || die "the HTTPS server does not listen on $address:$https_port"
    sleep 0.1
  done
  echo "https://$address:$https_port"
}

os_release() {
  case "$1" in
    redhat)
      printf '%s\n' 'NAME="Rocky Linux"' 'VERSION="9.4 (Blue Onyx)"' 'ID="rocky"' \
        'ID_LIKE="rhel centos fedora"' 'VERSION_ID="9.4"' 'PLATFORM_ID="platform:el9"' \
        'PRETTY_NAME="Rocky Linux 9.4 (Blue Onyx)"'
      ;;
    suse)
      printf '%s\n' 'NAME="SLES"' 'VERSION="15-SP5"' 'VERSION_ID="15.5"' \
        'PRETTY_NAME="SUSE Linux Enterprise Server 15 SP5"' 'ID="sles"' 'ID_LIKE="suse"' \
        'CPE_NAME="cpe:/o:suse:sles:15:sp5"'
      ;;
  esac
}

# Makes the Debian image a host of the family: its os-release, and the other families' package
# managers off the PATH.
write_family() {
  local root=$1 family=$2 program off=()
  case "$family" in
    debian) return 0 ;;
    redhat) off=(apt-get apt zypper) ;;
    suse) off=(apt-get apt dnf yum) ;;
    *) die "unknown host family $family" ;;
  esac
  rm -f "$root/etc/os-release"
  os_release "$family" >"$root/etc/os-release"
  # Rocky Linux's own dnf settings, which differ from Debian's in best and skip_if_unavailable.
  if [[ "$family" == redhat ]]; then
    printf '%s\n' '[main]' 'gpgcheck=1' 'installonly_limit=3' 'clean_requirements_on_remove=True' \
      'best=True' 'skip_if_unavailable=False' >"$root/etc/dnf/dnf.conf"
  fi
  mkdir -p "$root$off_path_dir"
  for program in "${off[@]}"; do
    [[ -e "$root/usr/bin/$program" ]] && mv "$root/usr/bin/$program" "$root$off_path_dir/"
  done
  return 0
}

write_host_config() {
  local root=$1 name=$2 address=$3 family=$4
  local hostname
  hostname=$(cat "$state/$name/HOSTNAME")
  echo "$hostname" >"$root/etc/hostname"
  { echo "127.0.0.1 localhost"; cat "$state/hosts"; } >"$root/etc/hosts"
  cat >"$root/etc/systemd/network/10-host0.network" <<EOF
[Match]
Name=host0

[Link]
RequiredForOnline=degraded

[Network]
LinkLocalAddressing=no
IPv6AcceptRA=no

[Address]
Address=$address/24
DuplicateAddressDetection=none
EOF
  ssh-keygen -q -A -f "$root" >/dev/null
  cp "$root"/etc/ssh/ssh_host_*_key.pub "$state/$name/"
  local home
  for home in "$root/root" "$root/home/deployer"; do
    mkdir -p "$home/.ssh"
    cp "$state/client_key.pub" "$home/.ssh/authorized_keys"
    chmod 0700 "$home/.ssh"
    chmod 0600 "$home/.ssh/authorized_keys"
  done
  chroot "$root" chown -R deployer:deployer /home/deployer/.ssh
  if [[ -f "$state/repository-ca.crt" ]]; then
    cp "$state/repository-ca.crt" "$root/usr/local/share/ca-certificates/qel-e2e-repository.crt"
    chroot "$root" update-ca-certificates >/dev/null 2>&1
  fi
  write_family "$root" "$family"
}

# Whether the booted host's sshd accepts connections and its users may log in: sshd may start
# before systemd-user-sessions lifts /run/nologin, which turns every login but root's away.
accepts_logins() {
  local dir=$1 address=$2 pid
  timeout 1 bash -c "exec 3<>/dev/tcp/$address/22" 2>/dev/null || return 1
  pid=$(init_pid "$dir") || return 1
  ! nsenter --target "$pid" --mount -- test -e /run/nologin
}

cmd_boot() {
  local state=$1 name=$2 index=$3 rootfs=$4 repository=$5 family=${6:-debian}
  local n bridge dir address password
  n=$(cat "$state/subnet")
  bridge=$(cat "$state/bridge")
  dir="$state/$name"
  address="169.254.$n.$index"
  IFS= read -r password || [[ -n "$password" ]]
  [[ -n "$password" ]] || die "boot needs the root password on standard input"

  mkdir -p "$dir/upper" "$dir/work" "$dir/merged"
  mount -t overlay overlay -o "lowerdir=$rootfs/root,upperdir=$dir/upper,workdir=$dir/work" "$dir/merged"
  touch "$dir/mounted"
  write_host_config "$dir/merged" "$name" "$address" "$family"
  printf 'root:%s\n' "$password" | chpasswd --root "$dir/merged"

  setsid systemd-nspawn --quiet --boot --keep-unit --register=no --console=passive \
    --machine="q${n}h${index}" --directory="$dir/merged" --network-bridge="$bridge" \
    --bind-ro="$repository:/srv/qel-repo" \
    </dev/null >"$dir/nspawn.log" 2>&1 &
  echo $! >"$dir/pid"

  local deadline=$((SECONDS + boot_timeout_seconds))
  until accepts_logins "$dir" "$address"; do
    if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
      cat "$dir/nspawn.log" >&2
      die "host $name stopped while booting"
    fi
    ((SECONDS < deadline)) || die "host $name: no SSH on $address after ${boot_timeout_seconds}s"
    sleep 0.2
  done
  echo "$address"
}

cmd_exec() {
  local state=$1 name=$2
  shift 2
  local pid
  pid=$(init_pid "$state/$name") || die "host $name is not running"
  exec nsenter --target "$pid" --mount --uts --ipc --net --pid -- "$@"
}

cmd_stop() {
  local state=$1 name=$2 dir="$1/$2" nspawn init
  if nspawn=$(cat "$dir/pid" 2>/dev/null) && kill -0 "$nspawn" 2>/dev/null; then
    # SIGTERM asks nspawn to power the container off; its init is killed when that takes too long.
    kill -TERM "$nspawn" 2>/dev/null || true
    local deadline=$((SECONDS + grace_seconds))
    while kill -0 "$nspawn" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
    if kill -0 "$nspawn" 2>/dev/null; then
      if init=$(init_pid "$dir"); then kill -KILL "$init" 2>/dev/null || true; fi
      sleep 0.5
      kill -KILL "$nspawn" 2>/dev/null || true
    fi
    while kill -0 "$nspawn" 2>/dev/null; do sleep 0.1; done
  fi
  rm -f "$dir/pid"
  if [[ -f "$dir/mounted" ]]; then
    umount "$dir/merged" 2>/dev/null || umount --lazy "$dir/merged"
    rm -f "$dir/mounted"
  fi
}

cmd_cleanup() {
  local state=$1 dir
  [[ -d "$state" ]] || return 0
  for dir in "$state"/*/; do
    [[ -f "$dir/HOSTNAME" ]] && cmd_stop "$state" "$(basename "$dir")"
  done
  if [[ -f "$state/https.pid" ]]; then
    kill "$(cat "$state/https.pid")" 2>/dev/null || true
  fi
  if [[ -f "$state/bridge" ]]; then
    ip link delete "$(cat "$state/bridge")" 2>/dev/null || true
  fi
  rm -rf "$state"
}

cmd_guard() {
  local state=$1 owner=$2
  while kill -0 "$owner" 2>/dev/null && [[ -d "$state" ]]; do sleep 1; done
  cmd_cleanup "$state"
}

[[ $# -ge 2 ]] || die "usage: testbed.sh network|serve|boot|exec|stop|cleanup|guard STATE ..."
command=$1
shift
state=$1
case "$command" in
  network) cmd_network "$@" ;;
  serve) cmd_serve "$@" ;;
  boot) cmd_boot "$@" ;;
  exec) cmd_exec "$@" ;;
  stop) cmd_stop "$@" ;;
  cleanup) cmd_cleanup "$@" ;;
  guard) cmd_guard "$@" ;;
  *) die "unknown command $command" ;;
esac
