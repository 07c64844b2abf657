#!/usr/bin/env bash
# Prints the path of the root file system that the RedHat and SUSE family test hosts boot from,
# building it first when the cache lacks it: the Debian image of rootfs.sh plus Debian's rpm, dnf
# and zypper, and expect and firewalld installed for real (the test repository serves RPMs that
# only provide their names). Each host turns the image into its family when it boots (testbed.sh):
# its os-release, and the package managers of the other families taken off the PATH.
#
# firewalld is installed disabled: the stand-in firewalld RPM starts and enables it, as installing
# the Debian package does on the Debian hosts.
#
# Usage: rpm-rootfs.sh [cache-directory]     (default /var/cache/qel-installer-e2e)
# Exits with 77 when this machine cannot build or boot test hosts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

packages=(rpm dnf zypper)

cache=${1:-/var/cache/qel-installer-e2e}
base=$("$here/rootfs.sh" "$cache")
key=$( { basename "$base"; printf '%s\n' "${packages[@]}"; cat "$0"; } | sha256sum | cut -c1-16)
entry="$cache/rpm-rootfs-$key"

exec 9>"$cache/rpm-lock"
flock 9
if [[ -f "$entry/complete" ]]; then
  echo "$entry"
  exit 0
fi

mirror=$("$here/debian-mirror.sh")
work="$entry.partial"
rm -rf "$work" "$entry"
mkdir -p "$work"
echo "rpm-rootfs.sh: building the host image in $entry" >&2
cp -a "$base/root" "$work/root"
root="$work/root"

cleanup() {
  umount "$root/proc" 2>/dev/null || true
}
trap cleanup EXIT
mount -t proc proc "$root/proc"
# The image's own resolver file comes back once the packages are in.
mv "$root/etc/resolv.conf" "$work/resolv.conf" 2>/dev/null || true
cp /etc/resolv.conf "$root/etc/resolv.conf"
echo "deb $mirror bookworm main" >"$root/etc/apt/sources.list"
mkdir -p "$root/tmp/debs"
cp "$base"/debs/*.deb "$root/tmp/debs/"
local_debs=()
for deb in "$root"/tmp/debs/*.deb; do local_debs+=("/tmp/debs/$(basename "$deb")"); done
{
  chroot "$root" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -qq --no-install-recommends \
    "${packages[@]}" "${local_debs[@]}"
} >"$work/apt.log" 2>&1 || {
  tail -n 30 "$work/apt.log" >&2
  exit 1
}
rm -rf "$root/tmp/debs"
rm -f "$root"/var/cache/apt/archives/*.deb "$root"/var/lib/apt/lists/* 2>/dev/null || true
: >"$root/etc/apt/sources.list"
rm -f "$root/etc/resolv.conf"
if [[ -e "$work/resolv.conf" || -L "$work/resolv.conf" ]]; then
  mv "$work/resolv.conf" "$root/etc/resolv.conf"
fi
umount "$root/proc"

chroot "$root" systemctl disable firewalld.service >/dev/null 2>&1
# Debian's rpm keeps its database in the user's home; on the RedHat and SUSE families rpm, dnf and
# zypper all share the one in /var/lib/rpm.
mkdir -p "$root/etc/rpm"
echo '%_dbpath /var/lib/rpm' >"$root/etc/rpm/macros.dbpath"
chroot "$root" rpmdb --initdb
mkdir -p "$root/etc/yum.repos.d" "$root/etc/zypp/repos.d" "$root/etc/dnf/vars"
echo 9 >"$root/etc/dnf/vars/releasever"

touch "$work/complete"
mv "$work" "$entry"
for old in "$cache"/rpm-rootfs-*; do
  [[ "$old" == "$entry" ]] && continue
  grep -q "lowerdir=$old/" /proc/mounts || rm -rf "$old"
done
echo "$entry"
