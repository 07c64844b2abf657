#!/usr/bin/env bash
# Builds the Debian package from the checkout's last commit, checks it with lintian, and installs
# it in a clean container made of the end-to-end tests' host image (an overlay, so the cached image
# stays as it is), with the dependencies from the Debian mirror this machine uses. There: the
# version the program prints is the package's, the manual page is found, the shipped deployment
# dry-runs from /tmp, an edit of a configuration file survives a reinstall, and a purge leaves
# none of the package's files behind. Bash completes the options and the file after -deployment.
#
# Usage: install_test.sh SOURCE-DIRECTORY
# Exits with 77 when this machine cannot build the package or start the container.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
hosts="$source_dir/tests/e2e/hosts"

skip() {
  echo "install_test.sh: $*" >&2
  exit 77
}
[[ $(id -u) -eq 0 ]] || skip "needs root"
for tool in dpkg-buildpackage lintian systemd-nspawn git; do
  command -v "$tool" >/dev/null || skip "needs $tool (scripts/install-deps installs it)"
done
image=$("$hosts/rootfs.sh") || exit $?
mirror=$("$hosts/debian-mirror.sh")

work=$(mktemp -d /tmp/qel-package-XXXXXX)
cleanup() {
  umount "$work/root" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The package, built from a clone: the tests ran already, and no build output lands in the checkout.
git clone --quiet "$source_dir" "$work/qel-installer"
if ! (cd "$work/qel-installer" &&
      DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc -b) \
    >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  fail "dpkg-buildpackage"
fi
debs=("$work"/qel-installer_*_amd64.deb)
[[ -f "${debs[0]}" && ${#debs[@]} -eq 1 ]] || fail "no single qel-installer_*_amd64.deb: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb --field "$deb" Version)
[[ "$(basename "$deb")" == "qel-installer_${version}_amd64.deb" ]] || fail "file name $deb"
expected=$(cmake -DSOURCE_DIR="$work/qel-installer" -P "$work/qel-installer/cmake/version.cmake")
[[ "$version" == "$expected" ]] || fail "package version $version, git describe gives $expected"
echo "built $(basename "$deb")"

lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

# A clean container: the image's root under an overlay, the mirror in its sources.
mkdir -p "$work/upper" "$work/overlay-work" "$work/root" "$work/debs"
mount -t overlay overlay \
  -o "lowerdir=$image/root,upperdir=$work/upper,workdir=$work/overlay-work" "$work/root"
echo "deb $mirror bookworm main" >"$work/root/etc/apt/sources.list"
cp "$deb" "$work/debs/"
in_container() {
  systemd-nspawn --quiet --keep-unit --register=no --machine="qel-package-$$" --pipe \
    --resolv-conf=copy-host --bind-ro="$work/debs:/debs" --chdir=/tmp -D "$work/root" \
    /bin/bash -euo pipefail -c "$1"
}

in_container "
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq man-db /debs/$(basename "$deb") >/dev/null
  [[ \$(qel-installer -version) == '$version' ]] || { echo \"-version: \$(qel-installer -version)\"; exit 1; }
  man -w qel-installer
  qel-installer -dry-run > dry-run.txt || { cat dry-run.txt; exit 1; }
  grep -qx 'COMPONENT \[server on localhost\]' dry-run.txt
  grep -qx RECAP dry-run.txt
  [[ \$(stat -c %a /etc/qel-installer/deployment.yml) == 600 ]]
  completions() {
    COMP_WORDS=(\"\$@\"); COMP_CWORD=\$((\$# - 1)); COMPREPLY=()
    _qel_installer
    echo \"\${COMPREPLY[*]}\"
  }
  source /usr/share/bash-completion/completions/qel-installer
  [[ \$(completions qel-installer -d) == '-debug -deployment -detailed-exitcode -diff -dry-run' ]]
  [[ \$(completions qel-installer --events dry-) == dry-run.txt ]]
  qel-installer -dry-run -events events.jsonl >/dev/null
  tail -n 1 events.jsonl | grep -q run_ended
  [[ -f /usr/share/qel-installer/events.schema.json ]]
  [[ \$(completions qel-installer --deployment dry-) == dry-run.txt ]]
  echo '# edited here' >> /etc/qel-installer/defaults/server.yml
  apt-get install -y -qq --reinstall /debs/$(basename "$deb") >/dev/null
  tail -n 1 /etc/qel-installer/defaults/server.yml | grep -qx '# edited here'
  dpkg -L qel-installer > /tmp/files.txt
  apt-get purge -y -qq qel-installer >/dev/null
  left=0
  while read -r path; do
    if [[ -L \"\$path\" || ( -e \"\$path\" && ! -d \"\$path\" ) ]]; then echo \"left behind: \$path\"; left=1; fi
  done < /tmp/files.txt
  for folder in /etc/qel-installer /usr/lib/qel-installer /usr/share/doc/qel-installer \
    /usr/share/qel-installer; do
    if [[ -e \$folder ]]; then echo \"left behind: \$folder\"; left=1; fi
  done
  exit \$left
" || fail "the package in a clean container"
echo "installed, dry-ran, reinstalled and purged $(basename "$deb")"
