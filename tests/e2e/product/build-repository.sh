#!/usr/bin/env bash
# Builds the stand-in product packages and a flat APT repository holding them and the Debian
# packages in EXTRA_DEBS (expect and firewalld, see ../hosts/rootfs.sh). The Server's initial admin
# password is read from standard input; the package holds only its PBKDF2 hash (stage-products.sh).
# Beside them, in OUTPUT_DIRECTORY/crashing-node, a flat repository of its own holds a Node 1.2-1
# whose service dies two seconds after it starts: only a host that is given that source sees it,
# so an unpinned install everywhere else keeps taking 1.1-1.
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

# Writes the index of the flat repository in the current directory and its subdirectories.
index_repository() {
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
}
# The main index is written while the crashing Node's directory does not exist, so it stays out.
rm -rf "$out/crashing-node"
(cd "$out" && index_repository)

cp -a "$staging/node" "$staging/node-1.2"
sed -i 's/^Version: 1\.0-1$/Version: 1.2-1/' "$staging/node-1.2/DEBIAN/control"
cat >"$staging/node-1.2/usr/lib/mervanth/node-agent" <<'AGENT'
#!/bin/bash
# The Node's service of a broken build: it cannot load a library and gives up after two seconds.
echo "node-agent: cannot load libmervanth-crypto.so.3" >&2
sleep 2
exit 1
AGENT
mkdir -p "$out/crashing-node"
dpkg-deb --root-owner-group -Zgzip -z1 --build "$staging/node-1.2" "$out/crashing-node/mervanth-node_1.2-1_all.deb" >/dev/null
(cd "$out/crashing-node" && index_repository)
chmod -R a+rX "$out"
