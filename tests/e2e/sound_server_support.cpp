/*
 * Starts a private sound server in a temporary folder, runs the program against it with keys sent
 * through a pipe, records what the sink plays and turns the recordings into 16-bit samples. The
 * long-running processes are held by Child objects, which kill and reap whatever still runs when
 * they are destroyed or replaced. The processes find the server through environment variables set
 * in this process, so a PulseServer is constructed before the captures and program runs that use
 * it. A capture keeps its file in the server's folder and needs the server alive, so it has to be
 * finished and destroyed first.
 */
#include "sound_server_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/program_under_test.h"

// Child passes this on as it stands at the moment of the spawn: a setenv made before a Child is
// constructed reaches it, a later one does not.
extern char** environ;

namespace dulk::e2e {

bool waitUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the clock, so it runs at least once even with 0 seconds. Its
  // own running time is not cut short: a slow command inside it can overrun the deadline.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

Child::Child(const std::vector<std::string>& argv, int in, int out, int err, Group group) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Each given descriptor is first moved above the standard ones: a file this
  // process opened on 0, 1 or 2 (its own standard descriptor closed) would
  // otherwise be replaced before it reaches its place.
  constexpr int kAside = 200;
  const int fds[3] = {in, out, err};
  for (int fd = 0; fd < 3; ++fd) {
    if (fds[fd] >= 0) posix_spawn_file_actions_adddup2(&actions, fds[fd], kAside + fd);
  }
  // With in = -1 and out = 0, the file on 0 already has a copy on 201, so opening /dev/null on 0
  // does no harm and 201 then becomes 1. The copies made by dup2 lack the close-on-exec flag,
  // which is why files opened with O_CLOEXEC still reach the child.
  for (int fd = 0; fd < 3; ++fd) {
    if (fds[fd] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, kAside + fd, fd);
      posix_spawn_file_actions_addclose(&actions, kAside + fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  std::vector<std::string> command = argv;
  // A process in its own group misses a Ctrl-C sent to the test's group, so the parent-death
  // signal is what ends it when the test dies.
  if (group == Group::kOwn) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // setpriv (util-linux) sets the parent-death signal and becomes argv[0]
    // under the same process id.
    command.insert(command.begin(), {"setpriv", "--pdeathsig", "KILL", "--"});
  }
  // The pointers lead into the strings of `command`, which must not change or go away before the
  // spawn.
  std::vector<char*> args;
  for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // A pid_ of -1 turns signal, wait and the destructor into no-ops. With Group::kOwn it is setpriv
  // that is spawned, so a missing argv[0] shows up as an exit status, not as a failure here.
  if (posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), reaped_(other.reaped_) { other.pid_ = -1; }

// Swapping hands the old process to the right-hand side. In `child = Child()` that is a temporary,
// whose destructor kills and reaps the old process at the end of the statement.
Child& Child::operator=(Child&& other) noexcept {
  std::swap(pid_, other.pid_);
  std::swap(reaped_, other.reaped_);
  return *this;
}

Child::~Child() {
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGCONT);
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

// Returns the raw waitpid status, to be read with WIFEXITED and its kin, or -1 when time runs out;
// the process then runs on. The status is given once: after the child is reaped, a further call
// returns at once with -1.
int Child::wait(double seconds) {
  if (pid_ <= 0) return -1;
  int status = -1;
  const bool ended = waitUntil(
      [&] {
        if (reaped_) return true;
        if (waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
        return reaped_;
      },
      seconds);
  return ended ? status : -1;
}

// Once reaped, the process id may belong to another process, hence the check of reaped_.
void Child::signal(int sig) const {
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

// Collects standard output until the command closes it and drops the exit status, so a caller that
// wants error messages adds 2>&1 to the command.
std::string output(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

PulseServer::PulseServer(ServerKind kind) : kind_(kind) {
  char pattern[] = "/tmp/dulk_pulse_XXXXXX";
  // On failure dir_ stays empty, which also keeps the destructor from removing anything.
  if (mkdtemp(pattern) == nullptr) return;
  dir_ = pattern;
  if (kind_ != ServerKind::kPulseAudio) {
    startPipeWire();
    return;
  }
  {
    // The enclosing block closes the file, so the whole script is written before the server reads
    // it. The timeout=1 lets the sink suspend after one idle second, a state the tests wait for.
    std::ofstream config(dir_ + "/server.pa");
    config << "load-module module-null-sink sink_name=nullsink rate=48000\n"
              "load-module module-native-protocol-unix\n"
              "load-module module-suspend-on-idle timeout=1\n"
              "set-default-sink nullsink\n";
  }
  // In the sanitizer build: libpulse keeps one small allocation of its own to
  // the end of the process; it is no leak of ours.
  std::ofstream(dir_ + "/lsan.supp") << "leak:libpulse.so\n";
  setenv("LSAN_OPTIONS", ("suppressions=" + dir_ + "/lsan.supp").c_str(), 1);
  // Clients never start a server of their own when this one does not answer.
  std::filesystem::create_directories(dir_ + "/.config/pulse");
  std::ofstream(dir_ + "/.config/pulse/client.conf") << "autospawn = no\n";
  // The children (server, clients, the program) find it through these.
  setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  setenv("HOME", dir_.c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", (dir_ + "/pulse").c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + dir_ + "/pulse/native").c_str(), 1);
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  // Staying in the foreground keeps pid() the server's own, so that stop() and continue_() hit the
  // right process. The idle time of -1 keeps the server up while it has no clients.
  server_ = Child({"pulseaudio", "-n", "-F", dir_ + "/server.pa", "--daemonize=no",
                   "--exit-idle-time=-1", "--log-target=file:" + dir_ + "/server.log"},
                  -1, -1, -1, Group::kOwn);
  // A reply to pactl shows that the server answers requests, which the mere existence of its
  // socket would not.
  started_ = server_.pid() > 0 &&
             waitUntil([] { return system("pactl info >/dev/null 2>&1") == 0; }, 10.0);
}

void PulseServer::startPipeWire() {
  // Everything it keeps (state, the session bus) in the folder; the program and
  // pactl find the servers through the same variables.
  setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  setenv("HOME", dir_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir_ + "/.config").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir_ + "/.state").c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_ + "/bus").c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + dir_ + "/pulse/native").c_str(), 1);
  // An earlier PulseAudio server in the same test process leaves PULSE_RUNTIME_PATH set, and an
  // inherited PIPEWIRE_REMOTE would lead clients to another daemon.
  unsetenv("PULSE_RUNTIME_PATH");
  unsetenv("PIPEWIRE_REMOTE");
  setenv("SDL_AUDIODRIVER", "pipewire", 1);
  std::ofstream(dir_ + "/lsan.supp") << "leak:libpulse.so\nleak:libpipewire\nleak:libdbus\n";
  setenv("LSAN_OPTIONS", ("suppressions=" + dir_ + "/lsan.supp").c_str(), 1);
  const int log =
      ::open((dir_ + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  bus_ = Child({"dbus-daemon", "--session", "--address=unix:path=" + dir_ + "/bus", "--nofork",
                "--nopidfile"},
               -1, log, log);
  // The daemons start in order of need, each wait ending when a socket appears in the folder: the
  // bus first, then PipeWire, then the two services that connect to it.
  const bool bus = waitUntil([&] { return std::filesystem::exists(dir_ + "/bus"); }, 10.0);
  server_ = Child({"pipewire"}, -1, log, log, Group::kOwn);
  const bool socket =
      waitUntil([&] { return std::filesystem::exists(dir_ + "/pipewire-0"); }, 10.0);
  // Without pipewire-pulse pactl has nothing to talk to, so the two sockets are all that can be
  // checked here.
  if (kind_ == ServerKind::kPipeWireWithoutSessionManager) {
    ::close(log);
    started_ = bus && socket;
    return;
  }
  sessionManager_ = Child({"wireplumber"}, -1, log, log);
  pulseService_ = Child({"pipewire-pulse"}, -1, log, log);
  ::close(log);
  // A sink listed by pactl shows that pipewire-pulse answers and that a sink has been set up.
  started_ = bus && socket && waitUntil([&] { return sinkState() != ""; }, 10.0);
}

const char* PulseServer::sink() const {
  return kind_ == ServerKind::kPulseAudio ? "nullsink" : "auto_null";
}

PulseServer::~PulseServer() {
  // A stopped process does not act on SIGTERM until it is continued, so a server left stopped
  // would use up the whole wait below.
  server_.signal(SIGCONT);
  // Clients go before the server and the bus they are connected to. Each gets up to 5 s to end by
  // itself; assigning an empty Child then kills one that did not.
  for (Child* child : {&pulseService_, &sessionManager_, &server_, &bus_}) {
    child->signal(SIGTERM);
    child->wait(5.0);
    *child = Child();
  }
  if (!dir_.empty() && !getenv("DULK_KEEP")) std::filesystem::remove_all(dir_);
}

// Looks through the whole listing, not one sink's line: with several sinks a suspended one hides a
// running one. PipeSinkCapture::state() picks out its own line instead.
std::string PulseServer::sinkState() const {
  const std::string text = output("pactl list short sinks 2>/dev/null");
  for (const char* state : {"SUSPENDED", "IDLE", "RUNNING"}) {
    if (text.find(state) != std::string::npos) return state;
  }
  return "";
}

void PulseServer::stop() const { server_.signal(SIGSTOP); }
void PulseServer::continue_() const { server_.signal(SIGCONT); }

MonitorCapture::MonitorCapture(const PulseServer& server, int latencyMs)
    : path_(server.dir() + "/monitor.raw"),
      channels_(server.kind() == ServerKind::kPulseAudio ? 1 : 2) {
  const int out = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  parec_ = Child({"parec", "--device=" + std::string(server.sink()) + ".monitor", "--raw",
                  "--format=s16le", "--rate=48000", "--channels=" + std::to_string(channels_),
                  "--latency-msec=" + std::to_string(latencyMs)},
                 -1, out);
  ::close(out);
  // Half a second of capture arrived: it keeps up from then on.
  ready_ = waitUntil(
      [&] {
        std::error_code error;
        // Half a second is 24000 frames of 2 bytes per channel: 48000 bytes in mono, 96000 in
        // stereo.
        return std::filesystem::file_size(path_, error) >= 48000u * channels_;
      },
      10.0);
}

// The recorder must have ended before the file is read, or its last samples could be missing. Of a
// stereo frame (4 bytes) only the first channel is kept, and an incomplete frame at the end is
// dropped by the division.
std::vector<int16_t> MonitorCapture::finish() {
  parec_.signal(SIGTERM);
  parec_.wait(5.0);
  std::ifstream in(path_, std::ios::binary);
  const std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
  const size_t frame = 2 * static_cast<size_t>(channels_);
  std::vector<int16_t> samples(bytes.size() / frame);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Low byte first: 0x34 0x12 gives 0x1234, and 0xFE 0xFF gives -2. Without the cast to uint8_t
    // a low byte from 0x80 up could be sign-extended and overwrite the high byte.
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[frame * i]) |
                                      static_cast<uint8_t>(bytes[frame * i + 1]) << 8);
  }
  return samples;
}

PipeSinkCapture::PipeSinkCapture(const PulseServer& server)
    : fifo_(server.dir() + "/pipe.fifo"), path_(server.dir() + "/pipe.raw") {
  const std::string loaded = output("pactl load-module module-pipe-sink file=" + fifo_ +
                                    " sink_name=pipesink format=s16le rate=48000 channels=1"
                                    " use_system_clock_for_timing=yes 2>&1");
  // An error message is text too, so the fifo's existence is what tells that the module loaded.
  if (loaded.empty() || !std::filesystem::exists(fifo_)) return;
  // On success pactl prints the module's index, so "23\n" becomes "23", which the destructor needs
  // to unload it.
  module_ = loaded.substr(0, loaded.find_first_not_of("0123456789"));
  const int out = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The reader has to keep draining the fifo, since a full pipe takes no more samples. It starts
  // before the sink becomes the default and programs begin to play to it.
  reader_ = Child({"cat", fifo_}, -1, out);
  ::close(out);
  ready_ = system("pactl set-default-sink pipesink >/dev/null 2>&1") == 0 && state() != "";
}

PipeSinkCapture::~PipeSinkCapture() {
  // Unloading goes through pactl, so the server must still be running and answering here.
  if (!module_.empty()) output("pactl unload-module " + module_ + " 2>&1");
  reader_.signal(SIGTERM);
  reader_.wait(5.0);
  std::error_code error;
  std::filesystem::remove(fifo_, error);
}

std::string PipeSinkCapture::state() const {
  std::istringstream lines(output("pactl list short sinks 2>/dev/null"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("pipesink") == std::string::npos) continue;
    for (const char* state : {"SUSPENDED", "IDLE", "RUNNING"}) {
      if (line.find(state) != std::string::npos) return state;
    }
  }
  return "";
}

std::vector<int16_t> PipeSinkCapture::finish() {
  reader_.signal(SIGTERM);
  reader_.wait(5.0);
  std::ifstream in(path_, std::ios::binary);
  const std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                      static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  }
  return samples;
}

ProgramRun::ProgramRun(const std::vector<std::string>& args, const std::string& exe) {
  char pattern[] = "/tmp/dulk_screen_XXXXXX";
  const int out = mkstemp(pattern);
  screenPath_ = pattern;
  int pipeFds[2];
  // Close-on-exec keeps the write end out of the program. If it held a copy of its own, closing
  // input_ would not give it an end of input.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
  std::vector<std::string> argv{exe.empty() ? ::dulk::test::programUnderTest() : exe};
  argv.insert(argv.end(), args.begin(), args.end());
  // Standard output and error share one file, so screen() shows error messages along with the
  // drawing.
  program_ = Child(argv, pipeFds[0], out, out);
  ::close(pipeFds[0]);
  ::close(out);
  input_ = pipeFds[1];
}

// Ends the program by force, without waiting for it to finish, and deletes its screen file; wait()
// and screen() have to be called before.
ProgramRun::~ProgramRun() {
  endInput();
  program_ = Child();
  std::remove(screenPath_.c_str());
}

// The keys stay in the pipe until the program reads them, so a whole dialogue can be sent ahead.
// After endInput() this does nothing.
void ProgramRun::keys(const std::string& keys) const {
  if (input_ >= 0 && write(input_, keys.data(), keys.size()) < 0) std::perror("keys");
}

// The program still reads the keys already sent before it meets the end of input. The -1 makes a
// second call harmless, as when the destructor follows.
void ProgramRun::endInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

std::string ProgramRun::screen() const {
  std::ifstream in(screenPath_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads the live process, so it is for a run whose wait() timed out, before the ProgramRun is
// destroyed. The call numbers compared below are those of x86-64 Linux.
std::string ProgramRun::stateReport() const {
  const std::string pid = std::to_string(program_.pid());
  // /proc/PID/syscall: the system call number, then its arguments; read (0)
  // of descriptor 0 is the wait for a key.
  const std::string mainCall = output("cat /proc/" + pid + "/syscall 2>/dev/null");
  std::istringstream call(mainCall);
  std::string number;
  std::string fd;
  // A line "0 0x0 ..." gives number "0" and fd "0x0", a wait for a key. A thread that is not in a
  // system call reads "running" and is reported as hanging.
  call >> number >> fd;
  // read (0) of descriptor 0, or poll (7) of one descriptor: the terminal's
  // wait for a key.
  const bool key = (number == "0" && fd == "0x0") || number == "7";
  std::string report = key ? "the program waits for a key (its main thread reads stdin)\n"
                           : "the program hangs (its main thread: syscall " + mainCall + ")\n";
  report += output("for t in /proc/" + pid +
                   "/task/*; do echo \"$(cat $t/comm) state=$(cut -d' ' -f3 $t/stat)"
                   " wchan=$(cat $t/wchan) syscall=$(cut -d' ' -f1,2 $t/syscall)\"; done");
  // gdb stops the threads while it is attached, so their states are taken from /proc first. The
  // timeout bounds a gdb that itself gets stuck.
  report += output("timeout 30 gdb -batch -p " + pid +
                   " -ex 'thread apply all bt' 2>&1 | grep -v '^\\[New LWP'");
  return report;
}

long lastLoud(const std::vector<int16_t>& s) {
  // The index is signed so that the loop can end below 0; an empty or quiet recording gives -1.
  for (long i = static_cast<long>(s.size()) - 1; i >= 0; --i) {
    if (std::abs(s[i]) > kLoud) return i;
  }
  return -1;
}

// Skips a 44-byte header without looking at it, so wavFault() should have passed the file first. A
// 48-byte file gives two samples, from bytes 44 and 46; a missing or shorter one gives none, and
// an odd last byte is left out.
std::vector<int16_t> readWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> b(std::istreambuf_iterator<char>(in), {});
  std::vector<int16_t> samples;
  for (size_t at = 44; at + 1 < b.size(); at += 2) {
    samples.push_back(
        static_cast<int16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8));
  }
  return samples;
}

std::string wavFault(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open " + path + ": " + std::strerror(errno);
  const std::vector<unsigned char> b(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return "cannot read " + path;
  // The reads below go up to byte 43 and rely on this check.
  if (b.size() < 44) return path + " holds " + std::to_string(b.size()) + " bytes, no WAV header";
  auto le32 = [&](size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  };
  const std::string tags(b.begin(), b.begin() + 44);
  // Expects the data chunk's tag at byte 36, straight after a 16-byte format chunk; a WAV file
  // with other chunks in between is reported as faulty.
  if (tags.compare(0, 4, "RIFF") != 0 || tags.compare(8, 8, "WAVEfmt ") != 0 ||
      tags.compare(36, 4, "data") != 0) {
    return path + " has no RIFF/WAVE/data header";
  }
  // The RIFF size leaves out the first 8 bytes, the data size the whole header. For 24000 samples
  // the file has 48044 bytes, and the fields must say 48036 and 48000; a recording cut short or
  // with sizes not filled in fails here.
  if (le32(4) != b.size() - 8 || le32(40) != b.size() - 44) {
    return path + " holds " + std::to_string(b.size()) + " bytes, its header says RIFF " +
           std::to_string(le32(4)) + ", data " + std::to_string(le32(40));
  }
  return "";
}

}  // namespace dulk::e2e
