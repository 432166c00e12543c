# The bash completion: the options are those of --help, and each option's values.
#   completion_test.sh DULK_BINARY COMPLETION_SCRIPT
set -eu
dulk=$1
. "$2"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# complete WORD...: what _dulk offers for the last word, as bash calls it, one line,
# sorted. Words are given as bash splits them ("--sound" "=" "s").
complete_words() {
  COMP_WORDS=(dulk "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _dulk
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' '
}

expect() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@")
  if [[ $got != "$want" ]]; then
    echo "FAIL: completing dulk $*: got '$got', want '$want'" >&2
    failed=1
  fi
}

# Every option of --help, with "=" for those that take a value.
options=$("$dulk" --help | sed -n 's/^  *\(--[a-z]*=\{0,1\}\).*/\1/p' | LC_ALL=C sort -u | tr '\n' ' ')
[[ -n $options ]] || { echo "FAIL: $dulk --help lists no options" >&2; exit 1; }
expect "$options" ""
expect "--sound= " --so
expect "--version " --vers
expect "auto none sdl " --sound =
expect "sdl " --sound = s
expect "--sound=none " --sound=n
expect "auto exact terminal " --colours =
expect "--colours=exact " --colours=e
expect "--window " --w
expect "--scale= " --sc

mkdir "$scratch/tunes"
touch "$scratch/menu.wav" "$scratch/notes.txt"
cd "$scratch"
expect "menu.wav tunes " --record =
expect "--record=menu.wav " --record=m
exit $failed
