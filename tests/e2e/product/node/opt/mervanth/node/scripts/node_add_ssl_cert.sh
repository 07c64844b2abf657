#!/bin/bash
# Adds the TLS certificate of the Server at HOST:PORT to the Node's trust store, under the alias
# HOST, and keeps a PEM copy for the Node's API client. keytool reports an alias that is already
# there ("already exists") and exits non-zero.
# Usage: node_add_ssl_cert.sh HOST PORT
set -uo pipefail
host=${1:?usage: node_add_ssl_cert.sh HOST PORT}
port=${2:?usage: node_add_ssl_cert.sh HOST PORT}
home=/opt/mervanth/node

password=$(sed -n 's/^truststore\.password=//p' "$home/node.conf" 2>/dev/null)
if [[ -z "$password" ]]; then
  echo "The Node is not configured: run mervanth-node-configure first."
  exit 2
fi
pem=$(mktemp)
trap 'rm -f "$pem"' EXIT
if ! openssl s_client -connect "$host:$port" -servername "$host" </dev/null 2>/dev/null |
    openssl x509 -outform PEM >"$pem" 2>/dev/null; then
  echo "Cannot read the certificate of $host:$port."
  exit 3
fi
STOREPASS=$password keytool -importcert -noprompt -alias "$host" -file "$pem" \
  -keystore "$home/truststore.p12" -storetype PKCS12 -storepass:env STOREPASS 2>&1
status=$?
if [[ $status -eq 0 ]]; then
  mkdir -p "$home/certs"
  cp "$pem" "$home/certs/$host.pem"
  chmod 0644 "$home/certs/$host.pem"
fi
exit $status
