#!/usr/bin/env bash
# Builds the stand-in product packages and a flat APT repository holding them and the Debian
# packages in EXTRA_DEBS (expect and firewalld, see ../hosts/rootfs.sh). The Server's initial admin
# password is read from standard input; the package holds only its PBKDF2 hash.
# Usage: build-repository.sh OUTPUT_DIRECTORY EXTRA_DEBS_DIRECTORY < initial-admin-password
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: build-repository.sh OUTPUT_DIRECTORY EXTRA_DEBS_DIRECTORY}
extra=${2:?usage: build-repository.sh OUTPUT_DIRECTORY EXTRA_DEBS_DIRECTORY}
IFS= read -r initial_admin_password || [[ -n "$initial_admin_password" ]]

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
mkdir -p "$out"

# Copies a package tree with modes that do not depend on the checkout: programs 0755, data 0644.
stage() {
  local name=$1
  cp -r "$here/$name" "$staging/$name"
  find "$staging/$name" -type d -exec chmod 0755 {} +
  find "$staging/$name" -type f -exec chmod 0644 {} +
  find "$staging/$name" -type f \( -path '*/bin/*' -o -path '*/scripts/*' -o -name 'node-agent' \
    -o -path '*/DEBIAN/postinst' \) -exec chmod 0755 {} +
}

stage server
INITIAL_ADMIN_PASSWORD=$initial_admin_password python3 - "$staging/server/opt/mervanth/server/initial-admin.pbkdf2" <<'PY'
import hashlib, os, secrets, sys
salt = secrets.token_hex(16)
digest = hashlib.pbkdf2_hmac("sha256", os.environ["INITIAL_ADMIN_PASSWORD"].encode(), bytes.fromhex(salt), 100_000)
with open(sys.argv[1], "w") as file:
    file.write(f"pbkdf2_sha256$100000${salt}${digest.hex()}\n")
PY
# Secrets of a configured Server live in these files: the service user reads them, nobody else.
chmod 0640 "$staging"/server/opt/mervanth/payara.properties "$staging"/server/opt/mervanth/server/quarkus.properties
stage node

dpkg-deb --root-owner-group -Zgzip -z1 --build "$staging/server" "$out/mervanth-server_1.0-1_all.deb" >/dev/null
dpkg-deb --root-owner-group -Zgzip -z1 --build "$staging/node" "$out/mervanth-node_1.0-1_all.deb" >/dev/null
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
