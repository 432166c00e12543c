# Each command installs the Debian packages it needs and no others: the package
# step of each command, read from what make would run (make -n), against the
# names that command needs.
#   package_lists_test.sh SOURCE_DIR
set -eu
src=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' HUP INT TERM
failed=0

# The packages `make $1` would install, one a line, sorted. npm is left out: it
# is listed only where Node.js does not carry it.
installs() {
  make -s -n -C "$src" "$1" </dev/null 2>/dev/null |
    sed -n 's/^scripts\/ensure-\(arm64-\)\{0,1\}packages \("[^"]*" \)\{0,1\}//p' |
    tr ' ' '\n' | grep -v '^npm$' | grep . | LC_ALL=C sort -u
}

# expect COMMAND PACKAGE...: `make COMMAND` installs exactly these.
expect() {
  command=$1
  shift
  printf '%s\n' "$@" | LC_ALL=C sort -u >"$scratch/expected"
  installs "$command" >"$scratch/actual"
  if ! diff -u "$scratch/expected" "$scratch/actual" >"$scratch/diff"; then
    echo "FAIL: make $command installs other packages (- missing, + extra):" >&2
    sed '1,2d' "$scratch/diff" >&2
    failed=1
  fi
}

run="cmake ninja-build g++ pkg-config libsdl2-dev libsdl2-2.0-0 libncurses-dev console-data"
deb="$run dpkg-dev file"
web="cmake ninja-build emscripten nodejs console-data"
fuzz="$run clang libclang-rt-14-dev libgmp-dev libvterm-dev"
tests_only="clang-format libgtest-dev libgmock-dev libgmp-dev libvterm-dev zlib1g-dev pulseaudio
  pulseaudio-utils pipewire pipewire-pulse wireplumber dbus-daemon screen tmux locales chromium
  lintian mandoc groff-base desktop-file-utils xvfb xdotool libx11-dev libxtst-dev x11-utils gdb
  zlib1g-dev"
arm64="g++-aarch64-linux-gnu qemu-user pkg-config:arm64 libgtest-dev:arm64 libgmock-dev:arm64
  libgmp-dev:arm64 libsdl2-dev:arm64 libvterm-dev:arm64 libncurses-dev:arm64 zlib1g-dev:arm64"

# shellcheck disable=SC2086 # the lists are split into names on purpose
{
  for command in all run install uninstall; do expect "$command" $run; done
  expect deb $deb
  expect web $web
  expect fuzz $fuzz
  expect test-arm64 $run $deb $web $fuzz $tests_only $arm64
  expect test $run $deb $web $fuzz $tests_only $arm64
}

# Where Node.js carries no npm, `make web` installs it, on the same apt-get line.
make=$(command -v make)
env PATH=/nonexistent "$make" -s -n -C "$src" web 2>/dev/null |
  grep -q '^scripts/ensure-packages "make web" .* npm$' ||
  { echo "FAIL: make web does not install npm where there is none" >&2; failed=1; }
exit $failed
