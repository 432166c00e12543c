# The manual page: mandoc and groff (as man-db runs it) find nothing to remark, and
# its OPTIONS are exactly the options that --help lists.
#   manual_test.sh DULK_BINARY MANUAL_PAGE
set -eu
dulk=$1 page=$2
. "$(dirname "$0")/common.sh"

mandoc -T lint "$page" >"$scratch/lint" 2>&1 || true
[ ! -s "$scratch/lint" ] || fail "mandoc -T lint $page: $(cat "$scratch/lint")"
groff -ww -z -man "$page" >"$scratch/lint" 2>&1 || true
[ ! -s "$scratch/lint" ] || fail "groff -ww -z -man $page: $(cat "$scratch/lint")"

# The first word of each option line of --help ("  --sound=auto   play ...").
"$dulk" --help | sed -n 's/^  *\(--[^ ]*\).*/\1/p' | LC_ALL=C sort >"$scratch/help"
# The first word of each tagged paragraph in the rendered OPTIONS section.
mandoc -T ascii "$page" | sed 's/.\x08//g' |
  sed -n '/^OPTIONS$/,/^[A-Z]/s/^       \(--[^ ]*\).*/\1/p' | LC_ALL=C sort >"$scratch/manual"
[ -s "$scratch/help" ] || fail "$dulk --help lists no options"
diff -u --label 'dulk --help' --label "OPTIONS of $page" "$scratch/help" "$scratch/manual" >&2 ||
  fail "the manual page's options are not the options of --help"

# The default loudness that --help states is the one the manual page states.
default=$("$dulk" --help | sed -n 's/.*--volume=.*(default \([0-9]*\)).*/\1/p')
[ -n "$default" ] || fail "$dulk --help states no default for --volume"
mandoc -T ascii "$page" | sed 's/.\x08//g' | sed -n '/^OPTIONS$/,/^[A-Z]/p' | tr -s ' \n' '  ' |
  grep -q -- "--volume=N [^-]*(default $default)" ||
  fail "the manual page's --volume does not say (default $default) as --help does"
