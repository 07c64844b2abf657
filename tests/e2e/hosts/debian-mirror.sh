#!/usr/bin/env bash
# Prints the Debian bookworm archive this machine installs from, read from its own apt sources
# (deb822 files first, then one-line entries); fails when there is none.
set -euo pipefail

debian_mirror() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$file" ]] || continue
    awk '
      function flush() { if (types ~ /(^| )deb( |$)/ && suites ~ /(^| )bookworm( |$)/ && uri != "") { print uri; found = 1; exit } }
      /^[[:space:]]*$/ { flush(); types = ""; suites = ""; uri = ""; next }
      /^Types:/ { sub(/^Types:[[:space:]]*/, ""); types = $0 }
      /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
      /^URIs:/ { uri = $2 }
      END { if (!found) flush() }' "$file"
  done
  { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
    awk '$1 == "deb" { sub(/^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?/, ""); if ($2 == "bookworm") print $1 }'
}
mirror=$(debian_mirror | head -n 1 || true)
if [[ -z "$mirror" ]]; then
  echo "$(basename "$0"): no Debian bookworm source in this machine's apt sources" >&2
  exit 1
fi
echo "$mirror"
