// The system calls the real terminal makes for its modes, keys and output,
// behind one small interface, so that a test can replace them and make a read
// fail with EINTR or EIO, a write come back short or with EAGAIN. Each call
// behaves as its POSIX namesake: -1 with errno set on failure. The signal
// handlers do not go through it; they only use async-signal-safe calls.
#pragma once

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>

namespace dulk {

class SystemCalls {
 public:
  virtual ~SystemCalls() = default;
  virtual ssize_t read(int fd, void* buffer, size_t size) = 0;
  virtual ssize_t write(int fd, const void* data, size_t size) = 0;
  virtual int poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
  virtual bool isTerminal(int fd) = 0;
  virtual int getModes(int fd, termios* modes) = 0;
  virtual int setModes(int fd, const termios* modes) = 0;  // TCSANOW
  virtual int windowSize(int fd, winsize* size) = 0;       // TIOCGWINSZ
};

// The process's own system calls.
SystemCalls& realSystemCalls();

}  // namespace dulk
