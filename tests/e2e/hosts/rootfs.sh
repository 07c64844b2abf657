#!/usr/bin/env bash
# Prints the path of the Debian 12 root file system that the test hosts boot from, building it first
# when the cache lacks it. The cache entry is keyed by the package list and by this script, so any
# change to what goes into the image builds a new one. It also holds the Debian packages of expect,
# tcl-expect and firewalld, which are taken out of the image again: the hosts get them from the test
# repository, so that the installer's package step really installs them.
#
# Downloaded packages stay in the cache's debs/ folder for the next build.
#
# Usage: rootfs.sh [cache-directory]     (default /var/cache/qel-installer-e2e)
# Exits with 77 when this machine cannot build or boot test hosts.
set -euo pipefail

packages=(
  openssh-server sudo systemd systemd-sysv libpam-systemd dbus curl python3 nftables openssl
  # What the package tasks of bench/peer/ (the playbook measured beside the installer) need.
  python3-apt
  default-jre-headless iproute2 ca-certificates netbase
  expect firewalld
)
# Installed only to leave their dependencies in the image; served from the test repository.
from_repository=(expect tcl-expect firewalld)

if [[ $(id -u) -ne 0 ]] || ! command -v debootstrap >/dev/null || ! command -v systemd-nspawn >/dev/null; then
  echo "rootfs.sh: test hosts need root, debootstrap and systemd-nspawn (scripts/install-deps)" >&2
  exit 77
fi

cache=${1:-/var/cache/qel-installer-e2e}
key=$( { printf '%s\n' "${packages[@]}"; cat "$0"; } | sha256sum | cut -c1-16)
entry="$cache/rootfs-$key"

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if [[ -f "$entry/complete" ]]; then
  echo "$entry"
  exit 0
fi

mirror=$("$(dirname "$0")/debian-mirror.sh")

work="$entry.partial"
rm -rf "$work" "$entry"
mkdir -p "$work/debs"
include=$(IFS=,; echo "${packages[*]}")
echo "rootfs.sh: building the host image in $entry" >&2
mkdir -p "$cache/debs"
debootstrap --variant=minbase --include="$include" --cache-dir="$cache/debs" bookworm "$work/root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
  tail -n 30 "$work/debootstrap.log" >&2
  exit 1
}

root="$work/root"
for package in "${from_repository[@]}"; do
  deb=
  for candidate in "$cache"/debs/"${package}"_*.deb "$root"/var/cache/apt/archives/"${package}"_*.deb; do
    [[ -f "$candidate" ]] && { deb=$candidate; break; }
  done
  [[ -n "$deb" ]] || { echo "rootfs.sh: no package file of $package" >&2; exit 1; }
  cp "$deb" "$work/debs/"
done
chroot "$root" dpkg --purge "${from_repository[@]}" >/dev/null
rm -f "$root"/var/cache/apt/archives/*.deb "$root"/var/lib/apt/lists/* 2>/dev/null || true
# The hosts reach no archive: the only source they get is the one the installer writes.
: >"$root/etc/apt/sources.list"
printf 'APT::Install-Recommends "false";\n' >"$root/etc/apt/apt.conf.d/90-no-recommends"

chroot "$root" systemctl enable systemd-networkd.service >/dev/null 2>&1
chroot "$root" systemctl mask apt-daily.timer apt-daily-upgrade.timer apt-daily.service \
  apt-daily-upgrade.service dpkg-db-backup.timer >/dev/null 2>&1
# Every host gets its own keys when it is prepared.
rm -f "$root"/etc/ssh/ssh_host_*
printf 'PermitRootLogin yes\nPasswordAuthentication yes\nUseDNS no\n' >"$root/etc/ssh/sshd_config.d/e2e.conf"
chroot "$root" useradd --create-home --shell /bin/bash deployer
printf 'deployer ALL=(ALL) NOPASSWD:ALL\n' >"$root/etc/sudoers.d/deployer"
chmod 0440 "$root/etc/sudoers.d/deployer"
: >"$root/etc/machine-id"

touch "$work/complete"
mv "$work" "$entry"
# Images of earlier versions of this script go, unless a host still boots from one.
for old in "$cache"/rootfs-*; do
  [[ "$old" == "$entry" ]] && continue
  grep -q "lowerdir=$old/" /proc/mounts || rm -rf "$old"
done
echo "$entry"
