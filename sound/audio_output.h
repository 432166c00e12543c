// The speaker made audible: the sound clock timed by an SDL2 audio stream while
// it delivers and by a real-time timer otherwise (always with --sound=none or
// --volume=0), a band-limited square wave rendered at the device's own rate, and
// an optional WAV recording of what the speaker plays (sound/composed_sound.h
// puts them together, here and on the page).
//
// The threads of the sound system: what each may call, the locks it takes and
// what it may block on. This is the only place that says so.
//  - The program's thread: everything in SoundSystem. Takes the SoundClock's
//    lock for a queue step; blocks in the clock's waits (until the clock
//    thread of the moment has handled the unit waited for), in the stream
//    driver's awaitHeard and awaitHeardBefore (until the stream has played that
//    far, or has lost the timeline; awaitHeardBefore lets go early while the
//    queue would otherwise run dry) and, with --sound=sdl, in
//    SdlDriver::awaitFirstOpen for up to kOpenDeadlineMs. wake() takes the
//    driver's lock for a moment and never waits for the device.
//  - The clock thread of the moment: the one that hands the next unit to
//    SoundClock::onUnit. With a stream driver (StreamClockDriver) that is
//    render() on the device's thread (SDL's audio thread in its callback, the
//    page's pump thread) while the stream has the timeline, and the conductor
//    otherwise; either holds the driver's lock across onUnit, render() for
//    the whole block it renders (512 samples, about 6 units, from SDL; 128 on
//    the page), so a wake() or awaitHeard may wait that long. With no stream
//    at all (TimerDriver: --sound=none, silence, a page without audio) it is
//    the timer's own thread, which holds no lock across onUnit. onUnit takes
//    the clock's lock and lets it go before it calls the clock's listeners
//    (the stream's speaker, the recorder's ring, the page's log), which never
//    block.
//  - The conductor (StreamClockDriver's own thread): times the timeline while
//    the stream does not, watches the stream while it does (a stall, a lost
//    device, the idle hold) and wakes the program's awaitHeard when the
//    device plays what it waits for. Sleeps on the time source: until each
//    unit while it times, a watch period at a time while the stream has the
//    timeline and sound plays, one timed wait for the idle hold once the
//    clock is released with a stream open, and with no timed wake-up at all
//    while released with no stream.
//  - The device thread (SdlDriver's): follows the stream's life
//    (StreamClockDriver::nextStreamAction): loads SDL, opens the device and
//    attaches its stream, closes it; blocks inside SDL, possibly for good
//    (it is then left there when the program ends), and on its own condition
//    variable otherwise. Its calls into the driver take the driver's lock
//    for a moment.
//  - The page's pump thread (WebAudioDriver): the page's device thread and
//    callback in one: follows the stream's life and calls render() 128 samples
//    at a time while the audio ring has room; sleeps on the ring's read index.
//  - The WAV writer thread (WavRecorder): drains the recorder's ring to the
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
// caller should end the process without exit handlers. What an audio library
// prints while it starts, opens or closes a device does not reach the terminal
// (see SdlDriver).
std::unique_ptr<SoundSystem> openSound(const SoundOptions& options, std::string* error);

}  // namespace dulk
