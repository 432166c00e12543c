// The latency anchor: a raw-mode program that answers each read with one
// write. It shows "> " first (so a driver knows raw mode is on), echoes what
// it reads, and answers Backspace (8 or 127) with "\b \b". It ends at end of
// input (the terminal hung up) or on SIGTERM/SIGHUP, giving the modes back.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string_view>

namespace {

termios savedModes;
volatile sig_atomic_t stopRequested = 0;

void onStop(int) { stopRequested = 1; }

void put(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = write(1, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

int main() {
  if (tcgetattr(0, &savedModes) != 0) return 1;
  struct sigaction sa {};
  sa.sa_handler = onStop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  termios raw = savedModes;
  raw.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
  raw.c_iflag &= ~(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | INPCK);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(0, TCSANOW, &raw);
  put("> ");

  char buf[256];
  while (!stopRequested) {
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) break;  // EINTR from a stop signal, or the terminal is gone
    if (n == 1 && (buf[0] == 8 || buf[0] == 127)) {
      put("\b \b");
    } else {
      put(std::string_view(buf, static_cast<size_t>(n)));
    }
  }
  tcsetattr(0, TCSANOW, &savedModes);
  return 0;
}
