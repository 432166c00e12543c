# Shared by the install tests: a scratch folder removed on any exit, and a failure
# that says what was wrong.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' HUP INT TERM

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The files under a root with their modes, one "MODE path" a line, sorted.
listing() {
  (cd "$1" && find . ! -type d -printf '%m %P\n' | LC_ALL=C sort)
}

# Runs the converter at $1 with keys from a pipe: 100 km to miles, then leave.
piped_session() {
  out="$scratch/session.txt"
  printf '6\r100\r\r-1\r' | "$1" --sound=none >"$out" 2>&1 ||
    fail "$1: the piped session ended with status $?: $(cat "$out")"
  grep -q 'miles= 62\.13' "$out" || fail "$1: no 'miles= 62.13' in the piped session: $(cat "$out")"
}

# The version the program shows and the one its manual page carries ($1 binary,
# $2 compressed page, $3 expected version).
check_version() {
  v=$("$1" --version) || fail "$1 --version failed"
  [ "$v" = "dulk $3" ] || fail "$1 --version says '$v', not 'dulk $3'"
  gzip -dc "$2" | grep -q "^\.TH DULK 1 [^ ]* \"dulk $3\"" ||
    fail "$2 does not carry version $3"
}
