#include "runtime/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace dulk {
namespace {

// The one process-wide descriptor of the diagnostics: set once at start by
// keepDiagnosticsDescriptor and only read after that (an atomic, so that the
// abort path may read it from any thread or a signal handler).
std::atomic<int> g_diagnosticsFd{STDERR_FILENO};

}  // namespace

void keepDiagnosticsDescriptor() {
  const int copy = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (copy >= 0) g_diagnosticsFd.store(copy);
}

void writeDiagnostic(std::string_view text) {
  const int fd = g_diagnosticsFd.load();
  const char* data = text.data();
  size_t size = text.size();
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace dulk
