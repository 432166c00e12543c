# The desktop entry passes desktop-file-validate without a remark, opens the converter
# in a window of its own (no terminal), and its icon is SVG.
#   desktop_test.sh DATA_DIR
set -eu
. "$(dirname "$0")/common.sh"
out=$(desktop-file-validate "$1/dulk.desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
grep -qx 'Exec=dulk --window' "$1/dulk.desktop" || fail "the entry does not run dulk --window"
grep -qx 'Terminal=false' "$1/dulk.desktop" || fail "the entry asks for a terminal"
type=$(file -b --mime-type "$1/dulk.svg")
[ "$type" = image/svg+xml ] || fail "dulk.svg is $type"
