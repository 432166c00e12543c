#include "sound/sdl_driver.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace dulk {
namespace {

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
  // A disconnected device is marked stopped; SDL then goes on calling back with
  // its own sleeps for timing, which is no clock, so the timer takes over. The
  // status is two atomic reads inside SDL and needs no event pumping.
  const SDL_AudioDeviceID device = device_;
  stream_ = std::make_unique<StreamClockDriver>(
      static_cast<uint32_t>(have.freq), have.samples, amplitude_, time_,
      [device] { return SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED; });
  return true;
}

SdlDriver::~SdlDriver() { stop(); }

void SdlDriver::start(SoundClock& clock) {
  stream_->start(clock);
  SDL_PauseAudioDevice(device_, 0);
}

void SdlDriver::stop() {
  if (stopped_ || device_ == 0) return;
  stopped_ = true;
  stream_->stop();  // no onUnit afterwards; the callback renders silence
  StderrSilenced silenced;
  SDL_CloseAudioDevice(device_);  // waits for the callback to return
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlDriver::callback(void* self, unsigned char* stream, int bytes) {
  static_cast<SdlDriver*>(self)->stream_->render(reinterpret_cast<float*>(stream),
                                                 static_cast<size_t>(bytes) / sizeof(float));
}

}  // namespace dulk
