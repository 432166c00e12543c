# `make install` into a DESTDIR: every file in its place, the installed program runs,
# and the uninstall removes all of it and nothing else.
#   install_test.sh SOURCE_DIR BUILD_DIR VERSION
set -eu
src=$1 build=$2 version=$3
. "$(dirname "$0")/common.sh"
dest=$scratch/dest
prefix=/usr/local
root=$dest$prefix

DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  fail "cmake --install: $(cat "$scratch/install.log")"

cat >"$scratch/expected" <<'LIST'
644 share/applications/dulk.desktop
644 share/bash-completion/completions/dulk
644 share/doc/dulk/LICENSE
644 share/doc/dulk/README.md
644 share/icons/hicolor/scalable/apps/dulk.svg
644 share/man/man1/dulk.1.gz
755 bin/dulk
LIST
[ -d "$root" ] || fail "nothing was installed under $root"
listing "$root" >"$scratch/installed"
[ "$(find "$dest" ! -type d | wc -l)" -eq "$(wc -l <"$scratch/installed")" ] ||
  fail "files were installed outside $prefix: $(find "$dest" ! -type d)"
diff -u "$scratch/expected" "$scratch/installed" >&2 || fail "the installed files differ from the layout"

# The desktop entry starts the installed program and shows the installed icon.
grep -qx 'Exec=dulk --window' "$root/share/applications/dulk.desktop" ||
  fail "desktop entry: Exec is not dulk --window"
grep -qx 'Icon=dulk' "$root/share/applications/dulk.desktop" || fail "desktop entry: Icon is not dulk"
cmp -s "$src/LICENSE" "$root/share/doc/dulk/LICENSE" || fail "share/doc/dulk/LICENSE is not the licence"

piped_session "$root/bin/dulk"
check_version "$root/bin/dulk" "$root/share/man/man1/dulk.1.gz" "$version"

# Files of other programs beside ours stay where they are.
mkdir -p "$root/share/doc/other"
echo other >"$root/bin/other"
echo other >"$root/share/doc/other/README"
DESTDIR=$dest cmake -DBUILD_DIR="$build" -DPREFIX="$prefix" -P "$src/cmake/uninstall.cmake" \
  >"$scratch/uninstall.log" 2>&1 || fail "uninstall: $(cat "$scratch/uninstall.log")"
left=$(cd "$dest" && find . ! -type d | LC_ALL=C sort | tr '\n' ' ')
[ "$left" = "./usr/local/bin/other ./usr/local/share/doc/other/README " ] ||
  fail "after the uninstall, the files left are: $left"
[ ! -e "$root/share/doc/dulk" ] || fail "the uninstall left share/doc/dulk"
