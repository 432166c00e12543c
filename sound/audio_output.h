// The speaker made audible: the sound clock timed by an SDL2 audio stream while
// it delivers and by a real-time timer otherwise (always with --sound=none or
// --volume=0), a band-limited square wave rendered at the device's own rate, and
// an optional WAV recording of what the speaker plays.
//
// The threads of the sound system, what each may call and what it may block on:
//  - the program's thread: everything in SoundSystem. Blocks in the clock's
//    waits (until the clock thread has handled the unit waited for), in
//    awaitHeard (until the stream has played that far, or has lost the timeline)
//    and in awaitHeardBefore (the same, but let go early while the queue still
//    has more than the stream holds, so that it never runs dry);
//    openSound with --sound=sdl waits up to SdlDriver::kOpenDeadlineMs for the
//    device.
//  - the clock thread of the moment: whichever hands the next unit to
//    SoundClock::onUnit, with the driver's lock held: the device's callback
//    (SDL's audio thread, in StreamClockDriver::render) while the stream
//    delivers, else the conductor (StreamClockDriver's timer and stall watch) or,
//    with no device, the TimerDriver thread. It calls the clock's listeners (the
//    stream's speaker track, the recorder's ring) and blocks only on the
//    clock's and the driver's locks, each held for at most one unit's work.
//  - the conductor also watches the stream, wakes the program's awaitHeard at
//    the moment the device plays what it waits for, and sleeps on the time
//    source, never while the clock is released except for the idle hold and
//    the program's awaitHeard.
//  - the device thread (SdlDriver): loads SDL, opens and closes the device,
//    attaches and detaches the stream; blocks inside SDL, possibly for good.
//  - the WAV writer thread (WavRecorder): drains the recorder's ring to the
//    file; blocks on file writes and its own wake-ups only.
#pragma once

#include <memory>
#include <string>

#include "sound/note_sink.h"
#include "sound/volume.h"

namespace dulk {

enum class SoundBackend { kAuto, kSdl, kNone };

struct SoundOptions {
  SoundBackend backend = SoundBackend::kAuto;
  std::string recordPath;       // empty: no recording
  int volume = kDefaultVolume;  // 0..100, see volumeAmplitude
};

class SoundSystem : public NoteSink {
 public:
  // Everything queued plays to its end, then the clock stops.
  virtual void finishSound() = 0;
  // The waiting part of finishSound only.
  virtual void waitWhilePlaying() = 0;
  // Stops the clock's driver and ends the recording (the WAV file is complete
  // afterwards). Called at program end after finishSound; also done by the
  // destructor. Returns "" or one line saying why the recording is incomplete.
  virtual std::string close() = 0;
  // After close: the device thread was still inside the audio library and was
  // left there (see SdlDriver); the process should end without exit handlers.
  virtual bool deviceThreadLeftBehind() const { return false; }
};

class SoundClock;

// A sound system whose notes and waits are those of one sound clock: what each
// kind of output (a device, the page's audio, a test's virtual time) adds is how
// the clock is timed and what hears it.
class ClockedSoundSystem : public SoundSystem {
 public:
  void queueNote(uint16_t divisor, uint32_t sounding, uint16_t gap) final;
  void waitForegroundEnd() final;
  void stopSound() final;
  void finishSound() final;
  void waitWhilePlaying() final;

 protected:
  virtual SoundClock& clock() = 0;
};

// Opens the sound. The program runs on the timer at once; the audio device
// opens on its own thread and its stream joins when it delivers. On failure
// (--sound=sdl with no device open within SdlDriver::kOpenDeadlineMs, a
// recording that cannot be written) returns nullptr and sets *error to one clear
// line; a device thread may then be left inside the audio library, so the
// caller should end the process without exit handlers. Nothing an audio library
// prints reaches the terminal.
std::unique_ptr<SoundSystem> openSound(const SoundOptions& options, std::string* error);

}  // namespace dulk
