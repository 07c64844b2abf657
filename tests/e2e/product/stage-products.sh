#!/usr/bin/env bash
# Copies the stand-in Server and Node package trees into STAGING_DIRECTORY/server and
# STAGING_DIRECTORY/node, as both package formats build them: modes that do not depend on the
# checkout (programs 0755, data 0644, the Server's secret properties 0640) and the Server's initial
# admin password, read from standard input, as a PBKDF2 hash. DEBIAN/ holds the Debian control
# files; the service user is made by scriptlets/service-user.sh, which each format runs after
# installing, and the Node's maintainer script also holds the test hook of
# scriptlets/slow-postinst.sh.
# Usage: stage-products.sh STAGING_DIRECTORY < initial-admin-password
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
staging=${1:?usage: stage-products.sh STAGING_DIRECTORY}
IFS= read -r initial_admin_password || [[ -n "$initial_admin_password" ]]

# Stages package NAME, whose postinst runs the given scriptlets on configure.
stage() {
  local name=$1 scriptlet
  shift
  cp -r "$here/$name" "$staging/$name"
  {
    printf '#!/bin/sh\nset -e\nif [ "$1" = configure ]; then\n'
    for scriptlet in "$@"; do sed 's/^/  /' "$here/scriptlets/$scriptlet"; done
    printf 'fi\n'
  } >"$staging/$name/DEBIAN/postinst"
  find "$staging/$name" -type d -exec chmod 0755 {} +
  find "$staging/$name" -type f -exec chmod 0644 {} +
  find "$staging/$name" -type f \( -path '*/bin/*' -o -path '*/scripts/*' -o -name 'node-agent' \
    -o -path '*/DEBIAN/postinst' \) -exec chmod 0755 {} +
}

mkdir -p "$staging"
stage server service-user.sh
INITIAL_ADMIN_PASSWORD=$initial_admin_password python3 - "$staging/server/opt/mervanth/server/initial-admin.pbkdf2" <<'PY'
import hashlib, os, secrets, sys
salt = secrets.token_hex(16)
digest = hashlib.pbkdf2_hmac("sha256", os.environ["INITIAL_ADMIN_PASSWORD"].encode(), bytes.fromhex(salt), 100_000)
with open(sys.argv[1], "w") as file:
    file.write(f"pbkdf2_sha256$100000${salt}${digest.hex()}\n")
PY
# Secrets of a configured Server live in these files: the service user reads them, nobody else.
chmod 0640 "$staging"/server/opt/mervanth/payara.properties "$staging"/server/opt/mervanth/server/quarkus.properties
stage node slow-postinst.sh service-user.sh
