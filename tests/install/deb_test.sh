# `make deb`: the package lintian accepts, its fields and files, and the program
# unpacked from it runs.
#   deb_test.sh SOURCE_DIR TREE_DIR VERSION
set -eu
src=$1 tree=$2 version=$3
. "$(dirname "$0")/common.sh"

"$src/packaging/build-deb" "$scratch/out" "$tree" 2 >"$scratch/build.log" 2>&1 ||
  fail "packaging/build-deb: $(cat "$scratch/build.log")"
deb=$(ls "$scratch"/out/*.deb)
# One package: none is left behind in the build tree.
left=$(ls "$tree"/*.deb 2>/dev/null || true)
[ -z "$left" ] || fail "a second copy of the package stays in the tree: $left"
[ "$deb" = "$scratch/out/dulk_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "the package is $deb"

# Lintian's errors and warnings fail; its informational tags do not.
lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
  fail "lintian: $(cat "$scratch/lintian.log")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = dulk ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
# Depends comes from the shared libraries the program links; the sound library is
# loaded at run time and only recommended.
case "$(field Depends)" in *"libc6 (>= "*"libstdc++6 (>= "*) ;; *) fail "Depends: $(field Depends)" ;; esac
[ "$(field Recommends)" = libsdl2-2.0-0 ] || fail "Recommends: $(field Recommends)"

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | LC_ALL=C sort -k3 >"$scratch/files"
cat >"$scratch/expected" <<'LIST'
-rwxr-xr-x root/root ./usr/bin/dulk
-rw-r--r-- root/root ./usr/share/applications/dulk.desktop
-rw-r--r-- root/root ./usr/share/bash-completion/completions/dulk
-rw-r--r-- root/root ./usr/share/doc/dulk/README.md
-rw-r--r-- root/root ./usr/share/doc/dulk/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/dulk/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/dulk.svg
-rw-r--r-- root/root ./usr/share/man/man1/dulk.1.gz
LIST
diff -u "$scratch/expected" "$scratch/files" >&2 || fail "the package's files differ from the layout"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
piped_session "$root/usr/bin/dulk"
check_version "$root/usr/bin/dulk" "$root/usr/share/man/man1/dulk.1.gz" "$version"
head -n 1 "$root/usr/share/doc/dulk/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
