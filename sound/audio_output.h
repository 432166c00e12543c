// The speaker made audible: the sound clock timed in real time, paced by an SDL2
// audio stream while it delivers and by a timer otherwise (always with --sound=none or
// --volume=0), a band-limited square wave rendered at the device's own rate, and
// an optional WAV recording of what the speaker plays (sound/composed_sound.h
// puts them together, here and on the page).
//
// The threads of the sound system: what each may call, the locks it takes and
// what it may block on. This is the only place that says so.
//  - The program's thread: everything in SoundSystem. Takes the SoundClock's
//    lock for a queue step; blocks in the clock's waits (until the clock
//    thread has handled the unit waited for), in the stream driver's
//    awaitHeard and awaitHeardBefore, also while the screen catches up with
//    the sound (SoundClock::paceWith; until the stream has played that far,
//    or stops rendering; awaitHeardBefore lets go early while the queue would
//    otherwise run dry), at close in its awaitPlayedOut (until the device has
//    played what it holds of the last sound, or stops rendering) and, with
//    --sound=sdl, in SdlDriver::awaitFirstOpen for up to kOpenDeadlineMs. wake() takes the driver's
//    lock for a moment and never waits for the device.
//  - The clock thread: the only one that hands units to SoundClock::onUnit.
//    With a stream driver (StreamClockDriver) that is its conductor, always,
//    with the driver's lock held across onUnit (a batch of at most
//    StreamClockDriver::kBatchUnits while the stream paces it, else one unit's
//    work: the clock's step and its listeners); with no stream at all (TimerDriver:
//    --sound=none, silence, a page without audio) it is the timer's own
//    thread, which holds no lock across onUnit. onUnit takes the clock's
//    lock and lets it go before it calls the clock's listeners (the stream's
//    feed, the recorder's ring, the page's log), which never block.
//  - The conductor (StreamClockDriver's own thread) is that clock thread: it
//    decides each unit in real time, paced by the stream while one renders
//    and by its own timer otherwise; watches the stream (a stall, a lost
//    device, the idle hold); and wakes the program's awaitHeard when the
//    device plays what it waits for. Sleeps on the time source: until each
//    batch of units while the clock runs (each unit on its own timer), a watch period at a time
//    while the program waits for a released clock to be heard, one timed wait for the idle hold
//    once the clock is released with a stream open, and with no timed wake-up
//    at all while released with no stream.
//  - The renderer: StreamClockDriver::render(), called by the device for its
//    next samples (SDL's audio thread in its callback, the page's pump
//    thread). It renders only the speaker changes the conductor has decided,
//    read from a lock-free ring; it takes no lock that the program, the
//    conductor or the device thread takes, and never waits. (SDL's callback
//    takes the device's own callback lock, which the device thread holds
//    only to attach or close a stream and the program only while it stops.
//    Its first call on a thread raises that thread to real-time priority
//    where the system allows it: sound/callback_priority.h.)
//  - The device thread (SdlDriver's): follows the stream's life
//    (StreamClockDriver::nextStreamAction): loads SDL, opens the device and
//    attaches its stream, closes it; blocks inside SDL, possibly for good
//    (it is then left there when the program ends), and on its own condition
//    variable otherwise. Its calls into the driver take the driver's lock
//    for a moment.
//  - The page's pump thread (WebAudioDriver): the page's device thread and
//    renderer in one: follows the stream's life and calls render() 128
//    samples at a time while the audio ring has room and the clock has
//    decided the block; sleeps on the ring's read index.
//  - The WAV writer thread (WavRecorder): drains the recorder's ring to the
//    file; blocks on file writes and its own wake-ups only.
#pragma once

#include <memory>
#include <string>

#include "sound/note_sink.h"
#include "sound/volume.h"

namespace dulk {

class HeardPacing;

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
  // What the program shows keeps with the sound heard (SoundClock::paceWith).
  // Set before the program plays anything. Without it, nothing is held.
  virtual void paceWith(HeardPacing* /*pacing*/) {}
  // Returns once the sound heard has caught up with the program: before the
  // program waits for keys, and at its end.
  virtual void catchUp() {}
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
  void paceWith(HeardPacing* pacing) final;
  void catchUp() final;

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
