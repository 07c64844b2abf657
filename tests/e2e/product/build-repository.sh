#!/usr/bin/env bash
# Builds the stand-in product packages and a flat APT repository holding them and the Debian
# packages in EXTRA_DEBS (expect and firewalld, see ../hosts/rootfs.sh). The Server's initial admin
# password is read from standard input; the package holds only its PBKDF2 hash (stage-products.sh).
# Usage: build-repository.sh OUTPUT_DIRECTORY EXTRA_DEBS_DIRECTORY < initial-admin-password
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: build-repository.sh OUTPUT_DIRECTORY EXTRA_DEBS_DIRECTORY}
extra=${2:?usage: build-repository.sh OUTPUT_DIRECTORY EXTRA_DEBS_DIRECTORY}
IFS= read -r initial_admin_password || [[ -n "$initial_admin_password" ]]

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
mkdir -p "$out"
printf '%s\n' "$initial_admin_password" | "$here/stage-products.sh" "$staging"

dpkg-deb --root-owner-group -Zgzip -z1 --build "$staging/server" "$out/mervanth-server_1.0-1_all.deb" >/dev/null
dpkg-deb --root-owner-group -Zgzip -z1 --build "$staging/node" "$out/mervanth-node_1.0-1_all.deb" >/dev/null
# A newer Node, the same but for its version, for the tests that pin and roll versions.
cp -a "$staging/node" "$staging/node-1.1"
sed -i 's/^Version: 1\.0-1$/Version: 1.1-1/' "$staging/node-1.1/DEBIAN/control"
dpkg-deb --root-owner-group -Zgzip -z1 --build "$staging/node-1.1" "$out/mervanth-node_1.1-1_all.deb" >/dev/null
cp "$extra"/*.deb "$out/"

cd "$out"
dpkg-scanpackages --multiversion . /dev/null 2>/dev/null >Packages
gzip -9c Packages >Packages.gz
{
  echo "Origin: qel-installer-tests"
  echo "Label: qel-installer-tests"
  echo "Date: $(LC_ALL=C date -u '+%a, %d %b %Y %H:%M:%S UTC')"
  echo "SHA256:"
  for file in Packages Packages.gz; do
    printf ' %s %s %s\n' "$(sha256sum "$file" | cut -d' ' -f1)" "$(stat -c %s "$file")" "$file"
  done
} >Release
chmod -R a+rX "$out"
