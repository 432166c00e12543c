#include "sound/sdl_driver.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace dulk {
namespace {

constexpr size_t kTrackEvents = 4096;

// Keeps fd 2 on /dev/null while it lives: audio libraries (ALSA above all)
// print on stderr when a device is missing, which would land on the screen.
class StderrSilenced {
 public:
  StderrSilenced() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDERR_FILENO);
      ::close(null);
    }
  }
  ~StderrSilenced() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
  }
  StderrSilenced(const StderrSilenced&) = delete;
  StderrSilenced& operator=(const StderrSilenced&) = delete;

 private:
  int saved_;
};

}  // namespace

std::unique_ptr<SdlDriver> SdlDriver::open(float amplitude, std::string* error) {
  std::unique_ptr<SdlDriver> driver(new SdlDriver(amplitude));
  if (!driver->openDevice(error)) return nullptr;
  return driver;
}

bool SdlDriver::openDevice(std::string* error) {
  StderrSilenced silenced;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *error = SDL_GetError();
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = kRequestedRate;
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = kRequestedSamples;
  want.callback = [](void* self, Uint8* stream, int bytes) { callback(self, stream, bytes); };
  want.userdata = this;
  SDL_AudioSpec have{};
  // The device opens paused: the callback runs only after start().
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device_ == 0) {
    *error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  rate_ = static_cast<uint32_t>(have.freq);
  bufferSamples_ = have.samples;
  table_ = std::make_unique<BlepTable>(rate_);
  track_ = std::make_unique<SpeakerTrack>(*table_, amplitude_, kTrackEvents);
  boundaries_ = UnitSampleStepper(rate_, 0);
  return true;
}

SdlDriver::~SdlDriver() { stop(); }

void SdlDriver::start(SoundClock& clock) {
  clock_ = &clock;
  SDL_PauseAudioDevice(device_, 0);
}

void SdlDriver::stop() {
  if (stopped_ || device_ == 0) return;
  stopped_ = true;
  StderrSilenced silenced;
  SDL_CloseAudioDevice(device_);  // waits for the callback to return
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlDriver::wake() { wakeGeneration_.fetch_add(1, std::memory_order_release); }

uint64_t SdlDriver::latencySamples() const {
  return 2 * uint64_t{bufferSamples_} + BlepTable::kDelay;
}

void SdlDriver::awaitHeard(uint64_t unit) {
  const uint64_t target = unitStartSample(unit, rate_) + latencySamples();
  uint64_t rendered = renderedSamples();
  if (rendered >= target || stopped_) return;
  // Bounded: the time the samples need at the stream's rate, plus a margin.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::microseconds((target - rendered) * 1000000 / rate_) +
                        std::chrono::milliseconds(250);
  heardWaiters_.fetch_add(1, std::memory_order_acq_rel);
  while (renderedSamples() < target) {
    if (!progressed_.try_acquire_until(deadline)) break;
  }
  heardWaiters_.fetch_sub(1, std::memory_order_acq_rel);
  while (progressed_.try_acquire()) {
  }
}

void SdlDriver::callback(void* self, unsigned char* stream, int bytes) {
  static_cast<SdlDriver*>(self)->fill(reinterpret_cast<float*>(stream),
                                      static_cast<size_t>(bytes) / sizeof(float));
}

void SdlDriver::fill(float* out, size_t count) {
  const uint64_t end = position_ + count;
  while (position_ < end) {
    const uint64_t start = boundaries_.startSample();
    if (start <= position_) {
      boundary(boundaries_.unit());
      boundaries_.next();
      nextUnit_.store(boundaries_.unit(), std::memory_order_release);
      continue;
    }
    const size_t n = static_cast<size_t>(std::min(end, start) - position_);
    track_->render(out, n);
    out += n;
    position_ += n;
  }
  rendered_.store(position_, std::memory_order_release);
  if (heardWaiters_.load(std::memory_order_acquire) > 0) progressed_.release();
}

void SdlDriver::boundary(uint64_t unit) {
  const uint32_t generation = wakeGeneration_.load(std::memory_order_acquire);
  if (!running_) {
    if (generation == seenGeneration_) return;
    running_ = true;
  }
  // A wake() after the load above belongs to a start this unit may not have seen.
  if (clock_->onUnit(unit).released) {
    running_ = false;
    seenGeneration_ = generation;
  }
}

}  // namespace dulk
