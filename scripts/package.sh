#!/usr/bin/env bash
# Builds the Debian package: the release preset (optimised, with debugging information, and the
# offline simulation), then CPack's DEB generator, which strips the programs and keeps their
# debugging information in a package of its own. Writes
#   build/package/kelo-client_<version>_amd64.deb          the package
#   build/package/kelo-client-dbgsym_<version>_amd64.ddeb  its debug symbols
# and checks the package with lintian (failing on any error) and its AppStream metainfo with
# appstreamcli. The page is taken from the dev tree when that tree has built it (the test
# command builds it there first), else the release tree builds its own.
#   scripts/package.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh

ui_tree=
if [ -f build/dev/ui/ui-build.stamp ]; then
    # The dev tree's page is brought up to date with the sources first.
    cmake --build build/dev --target kelo_ui_assets
    ui_tree="$root/build/dev"
fi
cmake --preset release -DKELO_UI_FROM_TREE="$ui_tree"
cmake --build --preset release

version=$(sed -n 's/^#define KELO_CONFIG_VERSION_\(MAJOR\|MINOR\|MICRO\) \([0-9]*\)$/\2/p' build/release/generated/kelo_build_config.h |
    paste -sd.)
mkdir -p build/package
rm -f build/package/kelo-client_*.deb build/package/kelo-client-dbgsym_*.ddeb
(cd build/release && cpack -G DEB >/dev/null)
deb=build/package/kelo-client_${version}_amd64.deb
if [ ! -f "$deb" ]; then
    echo "package.sh: $deb was not written" >&2
    exit 1
fi

ddeb=build/package/kelo-client-dbgsym_${version}_amd64.ddeb
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# CMake 3.25 writes the debug package's md5sums with the absolute paths of its own staging
# directory, and gives the package no documentation. Its md5sums are written again with the
# package's paths, and its documentation directory is a link to the client's, as Debian's own
# debug packages have it (the package depends on the client of the same version).
dpkg-deb -R "$ddeb" "$scratch/dbgsym"
(cd "$scratch/dbgsym" && find usr -type f | LC_ALL=C sort | xargs md5sum > DEBIAN/md5sums)
mkdir -p "$scratch/dbgsym/usr/share/doc"
ln -s kelo-client "$scratch/dbgsym/usr/share/doc/kelo-client-dbgsym"
dpkg-deb --root-owner-group -Zxz -b "$scratch/dbgsym" "$ddeb" >/dev/null

# Lintian's remaining warnings are listed, with their reasons, in the README.
lintian --fail-on error "$deb" "$ddeb"

unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked"
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml

echo "package: $deb"
dpkg-deb -f "$deb" Depends | sed 's/^/Depends: /'
