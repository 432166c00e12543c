#include "sound/sdl_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "sound/callback_priority.h"
#include "sound/sdl_library.h"

namespace dulk {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRetryAfter = std::chrono::seconds(2);  // after a failed open
constexpr auto kCloseDeadline = std::chrono::seconds(1);

}  // namespace

// Everything the device thread shares with the program, kept alive by the thread
// for as long as it runs.
struct SdlDriver::Device final : StreamDevice {
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex:
  bool work = false;  // the stream's life has an action for this thread
  bool quit = false;
  bool insideSdl = false;  // in an SDL call that may never return
  bool threadDone = false;
  bool abandoned = false;  // the program has ended without this thread
  bool firstDone = false;
  bool firstOpened = false;
  std::string firstError;
  Clock::time_point retryAt{};
  int savedStderr = -1;
  std::string trying;  // the driver being started or opened now
  std::string tried;   // "name: why; ..." of the drivers that failed before it

  // The driver, while the program owns it; its calls are made with driverMutex
  // held, so that leaving the thread behind waits for neither.
  std::mutex driverMutex;
  StreamClockDriver* driver = nullptr;
  // The callback's target, guarded by callbackMutex.
  std::mutex callbackMutex;
  StreamClockDriver* target = nullptr;

  // The device thread's own.
  std::unique_ptr<SdlLibrary> sdl;
  SDL_AudioDeviceID id = 0;

  void streamWork() override {
    std::lock_guard lock(mutex);
    work = true;
    changed.notify_all();
  }

  // fd 2 goes to /dev/null while SDL starts, opens or closes a device on this
  // thread: audio libraries (ALSA above all) print there when a device is
  // missing, which would land on the screen. The program's own lines and the
  // message of a failed check do not use fd 2 but the copy of it taken at start
  // (runtime/diagnostics.h), so none of them is lost in that window. SDL's own
  // log is left at its default, which lets only its critical messages through.
  void silenceStderr() {
    std::lock_guard lock(mutex);
    if (abandoned) return;
    std::fflush(stderr);
    savedStderr = dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDERR_FILENO);
      ::close(null);
    }
  }
  void restoreStderr() {  // mutex held
    if (savedStderr < 0) return;
    std::fflush(stderr);
    dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    savedStderr = -1;
  }

  static void callback(void* self, Uint8* stream, int bytes) {
    // Each thread SDL calls back on is raised once, at its first call.
    [[maybe_unused]] thread_local const CallbackPriority priority = raiseCallbackThread();
    Device& device = *static_cast<Device*>(self);
    float* out = reinterpret_cast<float*>(stream);
    const size_t count = static_cast<size_t>(bytes) / sizeof(float);
    std::lock_guard lock(device.callbackMutex);
    if (device.target != nullptr) {
      device.target->render(out, count);
    } else {
      std::fill(out, out + count, 0.0f);
    }
  }

  // Loads SDL, starts its audio and opens the default device (paused). Device
  // thread, no lock held.
  bool openDevice(uint32_t* rate, uint32_t* samples, std::string* error) {
    if (!sdl) {
      sdl = loadSdl(error);
      if (!sdl) return false;
    }
    silenceStderr();
    sdl->setHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The names a mixer shows, and a role whose remembered volume is not every game's.
    sdl->setHint(SDL_HINT_APP_NAME, "Dulk");
    sdl->setHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Dulk");
    sdl->setHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Tunes and tones");
    sdl->setHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, "music");
    // Each driver in turn, as SDL itself would pick one, but on to the next
    // also when a driver starts and its device does not open; every failure
    // is named in *error.
    bool ok = false;
    std::string failures;
    for (const std::string& name : driverNames()) {
      {
        std::lock_guard lock(mutex);
        trying = name;
        tried = failures;
      }
      sdl->setHintWithPriority(SDL_HINT_AUDIODRIVER, name.c_str(), SDL_HINT_OVERRIDE);
      std::string why;
      ok = openWith(rate, samples, &why);
      if (ok) break;
      failures += (failures.empty() ? "" : "; ") + name + ": " + why;
    }
    *error = failures.empty() ? "SDL has no audio driver" : failures;
    std::lock_guard lock(mutex);
    trying.clear();
    restoreStderr();
    return ok;
  }

  // Starts SDL's audio with the driver the hint names and opens its default
  // device (paused).
  bool openWith(uint32_t* rate, uint32_t* samples, std::string* why) {
    if (sdl->initSubSystem(SDL_INIT_AUDIO) != 0) {
      *why = sdl->getError();
      return false;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = kRequestedRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 1;
    wanted.samples = kRequestedSamples;
    wanted.callback = callback;
    wanted.userdata = this;
    SDL_AudioSpec have{};
    id = sdl->openAudioDevice(nullptr, 0, &wanted, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (id == 0) {
      *why = sdl->getError();
      sdl->quitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    *rate = static_cast<uint32_t>(have.freq);
    *samples = have.samples;
    return true;
  }

  // The drivers to try, in order: those the user names in SDL_AUDIODRIVER,
  // else every one SDL has but those it only uses when named (disk, dummy).
  std::vector<std::string> driverNames() const {
    std::vector<std::string> names;
    if (const char* env = std::getenv("SDL_AUDIODRIVER"); env != nullptr && *env != '\0') {
      std::string list = env;
      size_t from = 0;
      while (from <= list.size()) {
        const size_t comma = std::min(list.find(',', from), list.size());
        if (comma > from) names.push_back(list.substr(from, comma - from));
        from = comma + 1;
      }
      return names;
    }
    const int count = sdl->getNumAudioDrivers();
    for (int i = 0; i < count; ++i) {
      const char* name = sdl->getAudioDriver(i);
      if (name == nullptr) continue;
      const std::string n = name;
      if (n != "disk" && n != "dummy") names.push_back(n);
    }
    return names;
  }

  // What the device still has to play when the callback is asked for a
  // buffer, as each of SDL's drivers feeds its server (SDL2 reports no
  // playback position), checked at a null sink's monitor on a private server
  // (sound_latency_bench):
  //  - PulseAudio: the server is asked for PULSE_LATENCY_MSEC in all (see the
  //    constructor) and splits it between the stream's queue, refilled a
  //    buffer at a time, and the sink's own buffer. Three quarters of it is
  //    what a null sink's monitor shows; a sound card's buffer plays a little
  //    later still.
  //  - PipeWire: SDL renders a buffer when its queue runs short of the graph's
  //    cycle and hands it out one cycle at a time, the first at once.
  //  - others (ALSA and the rest): a buffer is played while the next renders.
  // Device thread, after a successful open.
  uint64_t aheadOfCallback(uint32_t rate, uint32_t samples) const {
    const char* name = sdl->getCurrentAudioDriver();
    const std::string driverName = name != nullptr ? name : "";
    if (driverName == "pipewire") return 0;
    if (driverName == "pulseaudio") {
      const char* ms = std::getenv("PULSE_LATENCY_MSEC");
      const long value = ms != nullptr ? std::strtol(ms, nullptr, 10) : 0;
      if (value > 0) return static_cast<uint64_t>(value) * rate * 3 / 4000;
    }
    return samples;
  }

  void setInsideSdl(bool inside) {
    std::lock_guard lock(mutex);
    insideSdl = inside;
  }

  // Device thread, no lock held.
  void closeDevice() {
    setInsideSdl(true);
    silenceStderr();
    sdl->closeAudioDevice(id);  // waits for a callback under way
    sdl->quitSubSystem(SDL_INIT_AUDIO);
    id = 0;
    std::lock_guard lock(mutex);
    restoreStderr();
    insideSdl = false;
  }

  // Device thread, no lock held: the open the stream's life asked for, reported
  // back to it.
  void openStream() {
    uint32_t rate = 0;
    uint32_t samples = 0;
    std::string error;
    setInsideSdl(true);
    const bool ok = openDevice(&rate, &samples, &error);
    setInsideSdl(false);
    {
      std::lock_guard driverLock(driverMutex);
      if (driver != nullptr) {
        if (ok) {
          driver->attach(rate, aheadOfCallback(rate, samples),
                         [this] { return sdl->getAudioDeviceStatus(id) == SDL_AUDIO_STOPPED; });
          std::lock_guard callbackLock(callbackMutex);
          target = driver;
        } else {
          driver->openFailed();
        }
      }
    }
    if (ok) sdl->pauseAudioDevice(id, 0);
    std::lock_guard lock(mutex);
    if (!ok) retryAt = Clock::now() + kRetryAfter;
    if (!firstDone) {
      firstDone = true;
      firstOpened = ok;
      firstError = error;
      changed.notify_all();
    }
  }

  // Device thread, no lock held: the close the stream's life asked for.
  void closeStream() {
    {
      std::lock_guard callbackLock(callbackMutex);
      target = nullptr;
    }
    if (id != 0) closeDevice();
    std::lock_guard driverLock(driverMutex);
    if (driver != nullptr) driver->streamClosed();
  }

  // Waits for the stream's life to have work (and, before an open, for the
  // retry time after a failed one); false when the program ends.
  bool awaitWork() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return quit || work; });
    if (!quit && Clock::now() < retryAt) {
      changed.wait_until(lock, retryAt, [this] { return quit; });
    }
    work = false;
    return !quit;
  }

  void run() {
    while (awaitWork()) {
      StreamAction action = StreamAction::kNone;
      {
        std::lock_guard driverLock(driverMutex);
        if (driver != nullptr) action = driver->nextStreamAction();
      }
      if (action == StreamAction::kOpen) openStream();
      if (action == StreamAction::kClose) closeStream();
    }
    if (id != 0) closeDevice();
    // SDL keeps its error text per thread; a thread SDL did not start frees it here.
    if (sdl) sdl->tlsCleanup();
    std::lock_guard lock(mutex);
    threadDone = true;
    changed.notify_all();
  }
};

SdlDriver::SdlDriver(float amplitude, StreamTiming timing)
    : device_(std::make_shared<Device>()),
      stream_(time_, amplitude, timing, device_.get(), /*openAtStart=*/true) {
  // SDL's PulseAudio driver sets no media role of its own; the sound server
  // library takes one from here (unless the user has set this already). Done
  // before any other thread of ours can read the environment.
  setenv("PULSE_PROP", "media.role=music", 0);
  // SDL's PulseAudio driver asks the server to hold one buffer (10.7 ms): a
  // callback that a loaded machine runs a little late, and the sink plays
  // silence (7 of 10 runs of option 1 beside 30 busy processes, with SDL's
  // thread at the priority of a user without a real-time service; 0 of 10 with
  // 20 ms, sound_dropout_bench). The sound server library takes the amount from
  // here instead, while the callback's buffer, and so the units one callback
  // hands the clock at once, stays small.
  setenv("PULSE_LATENCY_MSEC", kPulseLatencyMs, 0);
  device_->driver = &stream_;
  device_->work = true;  // the first open starts at once
  std::thread([device = device_] { device->run(); }).detach();
}

SdlDriver::~SdlDriver() { stop(); }

bool SdlDriver::awaitFirstOpen(std::string* error) {
  std::unique_lock lock(device_->mutex);
  const bool done = device_->changed.wait_for(lock, std::chrono::milliseconds(kOpenDeadlineMs),
                                              [this] { return device_->firstDone; });
  if (done && device_->firstOpened) return true;
  if (done) {
    *error = device_->firstError;
    return false;
  }
  const std::string deadline = "no answer within " + std::to_string(kOpenDeadlineMs / 1000) + " s";
  if (device_->trying.empty()) {
    *error = "none opened within " + std::to_string(kOpenDeadlineMs / 1000) + " s";
  } else {
    *error =
        device_->tried + (device_->tried.empty() ? "" : "; ") + device_->trying + ": " + deadline;
  }
  return false;
}

void SdlDriver::start(SoundClock& clock) { stream_.start(clock); }

void SdlDriver::stop() {
  if (stopped_) return;
  stopped_ = true;
  // What the device still holds of the program's last sound is played before
  // the close drops it.
  stream_.awaitPlayedOut();
  {
    std::unique_lock lock(device_->mutex);
    device_->quit = true;
    device_->changed.notify_all();
    // A thread inside an SDL call that may never return is not waited for.
    const bool done =
        !device_->insideSdl &&
        device_->changed.wait_for(lock, kCloseDeadline, [this] { return device_->threadDone; });
    if (!done) {
      // Stuck inside SDL: leave the thread there, with fd 2 given back.
      device_->abandoned = true;
      leftBehind_ = true;
      device_->restoreStderr();
    }
  }
  {
    std::lock_guard driverLock(device_->driverMutex);
    device_->driver = nullptr;
  }
  {
    std::lock_guard callbackLock(device_->callbackMutex);
    device_->target = nullptr;
  }
  stream_.stop();
}

}  // namespace dulk
