// A private sound server for tests: PulseAudio, or PipeWire with its session
// manager (WirePlumber) and its PulseAudio service on a session bus of its own,
// under its own runtime folder, with a null sink that suspends when nothing
// plays; a capture of the sink's monitor, and the program run against it with
// keys from a pipe. Every process started here is
// stopped by its id when its owner goes, also when the test fails.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dulk::e2e {

// Polls `done` every 10 ms until it holds or `seconds` pass; true when it held.
bool waitUntil(const std::function<bool()>& done, double seconds);

// Where a child runs: in the test's own process group, or in one of its own.
// A server the test stops (SIGSTOP) needs a group of its own: the kernel
// continues every stopped process of a group that loses its last parent
// outside it in the session (an orphaned group, as when the shell that started
// the test in the background exits), which would wake a server that is meant
// never to answer. Such a child is also killed when the test process dies
// without its destructors (the signals of the terminal no longer reach it).
enum class Group { kTest, kOwn };

// A child process; killed (SIGCONT, then SIGKILL) and reaped when it goes.
class Child {
 public:
  Child() = default;
  // Runs argv[0] (looked up in PATH) with stdin, stdout and stderr from the
  // given descriptors (-1: /dev/null).
  Child(const std::vector<std::string>& argv, int in = -1, int out = -1, int err = -1,
        Group group = Group::kTest);
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();
  pid_t pid() const { return pid_; }
  // The exit status (as waitpid gives it) once it ends within `seconds`, else -1.
  int wait(double seconds);
  void signal(int sig) const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Runs a command line through the shell and returns what it printed; "" on failure.
std::string output(const std::string& command);

enum class ServerKind {
  kPulseAudio,
  kPipeWire,                       // the program reaches it through SDL's pipewire driver
  kPipeWireWithoutSessionManager,  // no WirePlumber: no sink, no links
};

class PulseServer {
 public:
  // Starts the server and waits until it answers (PipeWire: until its null sink
  // is there, or without a session manager until its socket is); started() says
  // whether it did.
  explicit PulseServer(ServerKind kind = ServerKind::kPulseAudio);
  ~PulseServer();
  bool started() const { return started_; }
  const std::string& dir() const { return dir_; }
  ServerKind kind() const { return kind_; }
  const char* sink() const;
  // "SUSPENDED", "IDLE" or "RUNNING": the null sink's state.
  std::string sinkState() const;
  void stop() const;       // SIGSTOP (PipeWire: the daemon that runs the graph)
  void continue_() const;  // SIGCONT
  pid_t pid() const { return server_.pid(); }

 private:
  void startPipeWire();
  ServerKind kind_;
  std::string dir_;
  Child bus_;
  Child server_;
  Child sessionManager_;
  Child pulseService_;
  bool started_ = false;
};

// The sink's monitor, s16 at 48 kHz, into a file from now on: mono, or on
// PipeWire (whose downmix to mono scales each channel) the left channel.
class MonitorCapture {
 public:
  // Returns once the capture delivers in real time (a capture started on a cold
  // sink first lags by a second or more); ready() says whether it did.
  // `latencyMs` is what the capture asks of the server (PipeWire runs its
  // graph at the shortest latency any client asks for).
  explicit MonitorCapture(const PulseServer& server, int latencyMs = 10);
  bool ready() const { return ready_; }
  // Stops the capture and returns its samples.
  std::vector<int16_t> finish();

 private:
  std::string path_;
  int channels_ = 1;
  Child parec_;
  bool ready_ = false;
};

// A second sink that really suspends while its output is read: a pipe sink
// timed by the system clock, made the default, its output read from its FIFO
// into a file (a reader of the FIFO is no stream on the server, unlike a
// capture of a monitor, which keeps its sink from suspending). PulseAudio only.
class PipeSinkCapture {
 public:
  explicit PipeSinkCapture(const PulseServer& server);
  // The sink goes, and its default with it: another capture may follow.
  ~PipeSinkCapture();
  PipeSinkCapture(const PipeSinkCapture&) = delete;
  PipeSinkCapture& operator=(const PipeSinkCapture&) = delete;
  bool ready() const { return ready_; }
  // "SUSPENDED", "IDLE" or "RUNNING": the pipe sink's state.
  std::string state() const;
  std::vector<int16_t> finish();

 private:
  std::string fifo_;
  std::string path_;
  std::string module_;  // its index, as the server gave it
  Child reader_;
  bool ready_ = false;
};

// The program at work on the server, keys written to its stdin.
class ProgramRun {
 public:
  // `exe` empty: the program of this build.
  explicit ProgramRun(const std::vector<std::string>& args, const std::string& exe = "");
  ~ProgramRun();
  void keys(const std::string& keys) const;
  void endInput();
  int wait(double seconds) { return program_.wait(seconds); }
  pid_t pid() const { return program_.pid(); }
  // Everything written to stdout so far.
  std::string screen() const;
  // For a run that has not ended in time: whether it waits for a key (its
  // main thread reads standard input) or hangs, each thread's state and
  // kernel wait, and every thread's stack (gdb).
  std::string stateReport() const;

 private:
  std::string screenPath_;
  int input_ = -1;
  Child program_;
};

std::vector<int16_t> readWav(const std::string& path);
// Louder than a square wave at --volume=100 is at its edges, and well below its
// level (20,643).
inline constexpr int kLoud = 8000;
// The last sample louder than kLoud; -1 when none is.
long lastLoud(const std::vector<int16_t>& s);
// "" when the file is a whole 16-bit mono PCM WAV whose RIFF and data sizes
// agree with its length; otherwise what is wrong with it (cannot be opened, too
// short, the sizes it gives against its length).
std::string wavFault(const std::string& path);

}  // namespace dulk::e2e
