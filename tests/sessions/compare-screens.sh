#!/bin/sh
# compare-screens.sh REFERENCE DULK KEYS
# Runs two builds of dulk with the same keys from a pipe (KEYS holds backslash
# escapes as printf %b reads them, \r for Enter) and fails unless both end with
# status 0 and write the same bytes, on standard output and on standard error.
# Quiet when they agree.
set -u
reference=$1
dulk=$2
keys=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Both run at once: each session waits out its tunes in real time.
(printf %b "$keys" | "$reference" --sound=none >"$dir/reference.out" 2>"$dir/reference.err"
 echo $? >"$dir/reference.status") &
(printf %b "$keys" | "$dulk" --sound=none >"$dir/dulk.out" 2>"$dir/dulk.err"
 echo $? >"$dir/dulk.status") &
wait

failed=0
for side in reference dulk; do
  status=$(cat "$dir/$side.status")
  if [ "$status" != 0 ]; then
    echo "$side ended with status $status:" >&2
    cat "$dir/$side.err" >&2
    failed=1
  fi
done
if [ ! -s "$dir/reference.out" ]; then
  echo "the reference wrote nothing" >&2
  failed=1
fi
for stream in out err; do
  if ! cmp "$dir/reference.$stream" "$dir/dulk.$stream" >&2; then
    # One escape sequence a line, so that the difference can be read.
    for side in reference dulk; do
      sed 's/\x1b/\n\\e/g' "$dir/$side.$stream" >"$dir/$side.$stream.lines"
    done
    diff -u "$dir/reference.$stream.lines" "$dir/dulk.$stream.lines" | head -40 >&2
    failed=1
  fi
done
exit $failed
