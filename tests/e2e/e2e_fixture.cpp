// A small stand-in program for the harness's own tests. It draws a fixed
// coloured screen, goes raw, echoes keys after "Ready> " and ends on q.
//   --exit=N      exit status at q (default 0)
//   --no-restore  end without giving back the terminal's modes and pen
//   --ask-cursor  ask the terminal for the cursor position and show the reply
// Keys: q ends, k kills the program with SIGTERM, a lone Escape shows "[esc]",
// an escape sequence shows "[seq]"; other bytes are echoed.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void put(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = write(1, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

bool byteWithin(int ms) {
  pollfd fd{0, POLLIN, 0};
  return poll(&fd, 1, ms) > 0;
}

std::string readCursorReply() {
  std::string reply;
  char c = 0;
  while (byteWithin(2000) && read(0, &c, 1) == 1) {
    reply += c;
    if (c == 'R') break;
  }
  if (!reply.empty() && reply[0] == '\x1b') reply.erase(0, 1);
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  int exitCode = 0;
  bool restore = true;
  bool askCursor = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--exit=")) exitCode = std::atoi(argv[i] + 7);
    if (arg == "--no-restore") restore = false;
    if (arg == "--ask-cursor") askCursor = true;
  }

  termios saved{};
  tcgetattr(0, &saved);
  termios raw = saved;
  raw.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
  raw.c_iflag &= ~(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | INPCK);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(0, TCSANOW, &raw);

  put("\x1b[2J\x1b[H\x1b[0;95;40mTitle");
  put("\x1b[3;10H\x1b[0;93;44mYellow on blue");
  put("\x1b[5;1H\x1b[0;5;91;40mBlink");
  put("\x1b[6;1H\x1b[0;37;40m\xe2\x99\xa5");  // a heart
  put("\x1b[9;1HFLASH\x1b[9;1H\x1b[K");       // shown, then erased in the same write
  put("\x1b[?25l");
  if (askCursor) {
    put("\x1b[4;6H\x1b[6n");
    put("\x1b[8;1Hreply=" + readCursorReply());
  }
  put("\x1b[7;1H\x1b[0;97;40mReady> \x1b[?25h");

  char c = 0;
  while (read(0, &c, 1) == 1) {
    if (c == 'q') break;
    if (c == 'k') raise(SIGTERM);
    if (c == '\x1b') {
      if (!byteWithin(40)) {
        put("[esc]");
        continue;
      }
      char rest[16];
      (void)!read(0, rest, sizeof rest);
      put("[seq]");
      continue;
    }
    put(std::string_view(&c, 1));
  }
  if (restore) {
    tcsetattr(0, TCSANOW, &saved);
    put("\x1b[0m\x1b[?25h\r\n");
  }
  return exitCode;
}
