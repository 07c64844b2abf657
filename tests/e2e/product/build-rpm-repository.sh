#!/usr/bin/env bash
# Builds the stand-in product as noarch RPMs and two signed RPM repositories, for the RedHat and
# SUSE family test hosts:
#   OUTPUT/product/      mervanth-server, mervanth-node, and expect and firewalld RPMs that only
#                        provide those names (the host image has both for real, see
#                        ../hosts/rpm-rootfs.sh)
#   OUTPUT/product.key   the public key that signed them and the repository's metadata
#   OUTPUT/mariadb/      a stand-in MariaDB repository with one empty package
#   OUTPUT/mariadb.key   its signing key, another one
# The Server's initial admin password is read from standard input (stage-products.sh).
# Usage: build-rpm-repository.sh OUTPUT_DIRECTORY < initial-admin-password
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: build-rpm-repository.sh OUTPUT_DIRECTORY}
IFS= read -r initial_admin_password || [[ -n "$initial_admin_password" ]]

work=$(mktemp -d)
trap 'gpgconf --homedir "$work/gnupg" --kill all 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$out" "$work/gnupg" "$work/rpmbuild"
chmod 0700 "$work/gnupg"
export GNUPGHOME="$work/gnupg"
printf '%s\n' "$initial_admin_password" | "$here/stage-products.sh" "$work/staging"

# A signing key without a passphrase, exported to OUTPUT/NAME.key; prints its user id.
signing_key() {
  local name=$1 uid="qel-installer tests $1 <$1@qel.test>"
  gpg --batch --quiet --passphrase '' --quick-gen-key "$uid" rsa2048 sign never 2>/dev/null
  gpg --batch --armor --export "$uid" >"$out/$name.key"
  echo "$uid"
}

# Builds a noarch RPM without requirements into DIRECTORY from a staged tree (empty for a package
# without files), running the shell script POST after installation; VERSION is 1.0 unless given.
build_rpm() {
  local directory=$1 name=$2 summary=$3 tree=$4 post=$5 version=${6:-1.0}
  local spec="$work/$name.spec" files="$work/$name.files"
  : >"$files"
  if [[ -n "$tree" ]]; then
    rm -rf "$tree/DEBIAN"
    # Service units go where the RedHat and SUSE families keep them.
    if [[ -d "$tree/lib" ]]; then
      mkdir -p "$tree/usr/lib"
      cp -a "$tree/lib/." "$tree/usr/lib/"
      rm -rf "$tree/lib"
    fi
    (cd "$tree" && find . -type d -path '*mervanth*' | sed 's|^\.\(.*\)|%dir "\1"|') >>"$files"
    (cd "$tree" && find . -type f | sed 's|^\.\(.*\)|"\1"|') >>"$files"
  fi
  {
    echo "Name: $name"
    echo "Version: $version"
    echo "Release: 1"
    echo "Summary: $summary"
    echo "License: none"
    echo "BuildArch: noarch"
    echo "AutoReqProv: no"
    echo "%description"
    echo "$summary, for the installer's end-to-end tests."
    echo "%install"
    [[ -n "$tree" ]] && echo "cp -a '$tree/.' %{buildroot}/"
    # A shell scriptlet would make the package require /bin/sh, which no package in the hosts'
    # RPM database provides; the built-in Lua interpreter runs the shell instead.
    if [[ -n "$post" ]]; then
      echo "%post -p <lua>"
      printf 'rpm.execute("/bin/sh", "-c", [==[\n%s\n]==])\n' "$post"
    fi
    if [[ -s "$files" ]]; then echo "%files -f $files"; else echo "%files"; fi
    echo "%defattr(-,root,root,-)"
  } >"$spec"
  rpmbuild --quiet -bb "$spec" --define "_topdir $work/rpmbuild" --define "_rpmdir $directory" \
    --define "_build_id_links none" --define "__os_install_post %{nil}" \
    --define "_binary_payload w1.gzdio" >"$work/rpmbuild.log" 2>&1 || {
    cat "$work/rpmbuild.log" >&2
    exit 1
  }
}

# Signs the packages in DIRECTORY with the key of UID and makes it a repository whose metadata is
# signed with the same key.
sign_repository() {
  local directory=$1 uid=$2
  rpmsign --addsign --define "__gpg /usr/bin/gpg" --define "_gpg_name $uid" \
    "$directory"/noarch/*.rpm >"$work/rpmsign.log" 2>&1 || {
    cat "$work/rpmsign.log" >&2
    exit 1
  }
  createrepo_c --quiet "$directory" >/dev/null
  gpg --batch --yes --armor --local-user "$uid" --detach-sign "$directory/repodata/repomd.xml"
  cp "$out/$(basename "$directory").key" "$directory/repodata/repomd.xml.key"
}

product_uid=$(signing_key product)
mariadb_uid=$(signing_key mariadb)
rm -rf "$out/product" "$out/mariadb"

service_user=$(cat "$here/scriptlets/service-user.sh")
build_rpm "$out/product" mervanth-server "stand-in backup Server" "$work/staging/server" \
  "$service_user"
# The Node's %post also holds the test hook that makes it slow on request.
node_post="$(cat "$here/scriptlets/slow-postinst.sh")
$service_user"
build_rpm "$out/product" mervanth-node "stand-in backup Node" "$work/staging/node" "$node_post"
# A newer Node, the same but for its version, for the tests that pin and roll versions.
build_rpm "$out/product" mervanth-node "stand-in backup Node" "$work/staging/node" "$node_post" 1.1
build_rpm "$out/product" expect "the name of expect, installed on the host already" "" ""
build_rpm "$out/product" firewalld "the name of firewalld, installed on the host already" "" \
  "systemctl enable --now firewalld.service >/dev/null 2>&1 || :"
sign_repository "$out/product" "$product_uid"

build_rpm "$out/mariadb" MariaDB-common "stand-in MariaDB package" "" ""
sign_repository "$out/mariadb" "$mariadb_uid"
chmod -R a+rX "$out"
