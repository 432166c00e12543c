/*
 * Hands each request straight to the operating system through one shared object; nothing is
 * retried, so EINTR and short writes reach the caller.
 */
#include "console/system_calls.h"

#include <unistd.h>

namespace dulk {
namespace {

class RealSystemCalls : public SystemCalls {
 public:
  ssize_t read(int fd, void* buffer, size_t size) override { return ::read(fd, buffer, size); }
  ssize_t write(int fd, const void* data, size_t size) override { return ::write(fd, data, size); }
  int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
    return ::poll(fds, count, timeoutMs);
  }
  bool isTerminal(int fd) override { return ::isatty(fd) == 1; }
  int getModes(int fd, termios* modes) override { return ::tcgetattr(fd, modes); }
  // TCSANOW changes the modes at once, without waiting for pending output or discarding unread
  // input.
  int setModes(int fd, const termios* modes) override { return ::tcsetattr(fd, TCSANOW, modes); }
  int windowSize(int fd, winsize* size) override { return ::ioctl(fd, TIOCGWINSZ, size); }
};

}  // namespace

SystemCalls& realSystemCalls() {
  static RealSystemCalls calls;  // stateless
  return calls;
}

}  // namespace dulk
