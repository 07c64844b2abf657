#!/usr/bin/env bash
# Builds the Debian package from the last commit of SOURCE-DIRECTORY in OUT-DIRECTORY, from a
# clone, so that no build output lands in the checkout. OUT-DIRECTORY holds the builder's "pid"
# while it runs and ends up with the package, build.log, and last of all "status": the build's exit
# status and the commit it built.
#
# Usage: build_package.sh SOURCE-DIRECTORY OUT-DIRECTORY [JOBS]   (JOBS: all processors by default)
set -uo pipefail
source_dir=$(cd "$1" && pwd)
out=$2
jobs=${3:-$(nproc)}
rm -rf "$out"
mkdir -p "$out"
echo "$$" >"$out/pid"
commit=$(git -C "$source_dir" rev-parse HEAD)
status=0
{
  git clone --quiet "$source_dir" "$out/qel-installer" &&
    (cd "$out/qel-installer" &&
      DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc -b)
} >"$out/build.log" 2>&1 || status=$?
echo "$status $commit" >"$out/status.new"
mv "$out/status.new" "$out/status"
exit "$status"
