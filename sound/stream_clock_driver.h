// The sound timeline timed by an audio stream when it delivers, and by a timer
// when it does not, the two handing the timeline to each other at unit
// boundaries in both directions, with no unit handed to the clock twice and none
// skipped.
//
// The stream: the device calls render() for its next samples; render counts sound
// units at the stream's rate (unit k starts at sample round(k * 2048 * rate /
// 1,193,182), exact integers), hands each unit to the clock while the clock runs,
// and renders the speaker as a band-limited square wave.
//
// The conductor thread times the timeline whenever the stream does not: before a
// device is attached, while it stalls or is lost, and while no stream is open. It
// sleeps until each unit's start while the clock runs. While the stream has the
// timeline the conductor only watches: once per watch period while the clock
// needs units (or the program waits for the sound to be heard, when it also
// wakes the program at the moment the device plays what it waits for), it hands
// the timeline to its timer when the stream has not called render() for the
// stall limit, or at once when the device reports itself lost. The first
// render() after that takes the timeline back at the next unit the timer would
// have handed: the samples it renders begin exactly there, so the sound heard
// from then on is on time again. A cold sink, a server that stopped for a
// while, a moved stream: every note after the stream delivers again is heard,
// and the program's waits never wait for a stream that stopped.
//
// Late rather than lost: when the timer has carried the first notes after a
// start from released (the stream was still opening, or waking a suspended
// sink), the stream that takes the timeline renders from the first of those
// changes instead, and the clock runs that many units ahead of what is
// rendered until it is released again. The program's waits follow what is
// heard, so the screen keeps with the sound, a little late.
//
// The stream's life (sound/stream_life.h) is kept here: wake() wants a stream
// whatever the device thread is doing, and once the clock has been released
// for the idle hold (one timed wait), the timeline goes to the timer, which
// then sleeps with no timed wake-up, and the stream is dropped, so the sink
// can suspend and nothing wakes up. A start from released waits for the next
// clock tick, which leaves a little time for the stream to open.
//
// Which thread may call what, and the locks: sound/audio_output.h. The
// driver's lock is held across SoundClock::onUnit, so the clock's listeners,
// including this driver's streamSpeaker(), are called with it held, one unit at
// a time, in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sound/speaker_track.h"
#include "sound/square_wave.h"
#include "sound/stream_life.h"
#include "sound/time_source.h"
#include "sound/timeline.h"
#include "sound/timeline_driver.h"

namespace dulk {

struct StreamTiming {
  // About 23 periods of a 512-sample buffer at 48 kHz: far beyond the bursts a
  // sound server or a loaded machine delays callbacks by, short enough that the
  // screens pause only once and briefly.
  uint64_t stallLimitNs = 250'000'000;
  uint64_t watchPeriodNs = 100'000'000;
  // Released this long, the stream closes. Longer than the pause between two
  // tunes, shorter than a sink's own suspend delay (5 s on PulseAudio).
  uint64_t idleHoldNs = 1'000'000'000;
};

// What carries the stream: a device with a thread of its own that opens and
// closes it. The driver keeps the stream's life (sound/stream_life.h); the
// device thread asks it what to do (StreamClockDriver::nextStreamAction) and
// reports what it did (attach, openFailed, streamClosed).
class StreamDevice {
 public:
  virtual ~StreamDevice() = default;
  // The stream's life has an action for the device thread: wake it. Called
  // with the driver's lock held; returns at once.
  virtual void streamWork() = 0;
};

class StreamClockDriver final : public TimelineDriver {
 public:
  // `time` times the conductor; `device` (may be null: the stream is then
  // attached by whoever calls nextStreamAction) is woken for the stream's life.
  // With `openAtStart` a stream is wanted before any sound.
  StreamClockDriver(TimeSource& time, float amplitude, StreamTiming timing = {},
                    StreamDevice* device = nullptr, bool openAtStart = false);
  ~StreamClockDriver() override;
  StreamClockDriver(const StreamClockDriver&) = delete;
  StreamClockDriver& operator=(const StreamClockDriver&) = delete;

  void start(SoundClock& clock) override;
  // No onUnit call afterwards; render() then only writes silence.
  void stop() override;
  void wake() override;
  // While the stream has the timeline: waits until the samples of `unit` have
  // been played. A render() that begins at sample p at time t had the device's
  // latency still to play before p, so sample s is heard at t + (latency + s -
  // p) / rate, as the last render() places it; the conductor wakes the program
  // then. Returns at once while the timer has the timeline, and as soon as it
  // goes to the timer.
  void awaitHeard(uint64_t unit) override;
  // Also returns while the stream is still more than its latency and a block
  // short of `runsDry`: even a device that asks for all it holds at once leaves
  // the program a block's time to queue more. The timeline runs straight on
  // whatever the stream's latency and block size; with a latency longer than a
  // foreground end (10 units) that means at once, and the text then comes up
  // to the latency before the tune's end is heard.
  void awaitHeardBefore(uint64_t unit, uint64_t runsDry) override;
  uint64_t nextUnit() const override;

  // Device thread. What to do next with the stream: kOpen, then attach() or
  // openFailed(); kClose (the stream renders silence from now on, the timer
  // takes the timeline if the stream had it), then streamClosed().
  StreamAction nextStreamAction();
  // The open succeeded: a stream at `rate` that still has `latencySamples` to
  // play when render() is called; `lost` (may be empty) is asked by the
  // conductor at every look. render() may be called from the first call on.
  void attach(uint32_t rate, uint64_t latencySamples, std::function<bool()> lost = {});
  void openFailed();
  // The close asked for has ended: render() is not called any more.
  void streamClosed();
  // The device's request for the next `count` samples.
  void render(float* out, size_t count);

  // The listener that feeds the stream's renderer; the clock must report to it.
  SpeakerListener& streamSpeaker() { return speakerListener_; }

  // For tests and measurements.
  bool streamHasTimeline() const;
  StreamPhase streamPhase() const;
  bool programAwaitsHeard() const;   // the program thread is blocked in awaitHeard
  uint64_t renderedSamples() const;  // on the timeline's sample scale
  uint64_t handovers() const;        // stream to timer
  uint64_t takeovers() const;        // timer to stream
  uint64_t lastHandoverUnit() const;
  uint64_t lastTakeoverUnit() const;  // the unit the first sample rendered then begins
  uint64_t lagUnits() const;          // how far the clock runs ahead of render()

 private:
  // The speaker as the stream renders it: each change goes to the speaker
  // track while the stream has the timeline, else to the backlog.
  class StreamSpeaker final : public SpeakerListener {
   public:
    explicit StreamSpeaker(StreamClockDriver& owner) : owner_(owner) {}
    void speakerChanged(uint64_t unit, uint16_t divisor) override;

   private:
    StreamClockDriver& owner_;
  };

  using Lock = std::unique_lock<std::mutex>;
  // A stream that takes the timeline at most this far (about 0.22 s) after the
  // first change the timer handed since the start renders from that change;
  // later than that, it joins where the timer has got to.
  static constexpr uint64_t kMaxLagUnits = 128;
  static constexpr size_t kBacklogEvents = 256;
  bool needsUnits() const { return running_ || pendingWake_; }
  void askDevice();  // lock held: wakes the device thread if the life has work
  void handUnit(uint64_t unit);
  // The program's wait: until `sample` has been heard, or `rendered` samples
  // have been rendered.
  void awaitHeardOrRendered(Lock& lock, uint64_t sample, uint64_t rendered);
  uint64_t heardNs(uint64_t sample) const;  // when the device plays `sample`
  bool heard(uint64_t sample) const;
  void takeOver();
  void keepForTakeover(uint64_t unit, uint16_t divisor);
  void closeBacklog();
  void handToTimer(uint64_t nowNs);
  uint64_t timerNext(uint64_t nowNs) const;
  void conduct();
  void timeOneUnit(Lock& lock);
  void watchStream(Lock& lock);
  // The conductor's waits, all through the time source.
  void waitUntil(Lock& lock, uint64_t ns, const std::function<bool()>& done);
  void waitFor(Lock& lock, const std::function<bool()>& done);

  TimeSource& time_;
  float amplitude_;
  StreamTiming timing_;
  StreamDevice* device_;
  StreamSpeaker speakerListener_{*this};
  SoundClock* clock_ = nullptr;

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // conductor and awaitHeard
  // Guarded by mutex_:
  bool stopped_ = false;
  bool running_ = false;      // the clock runs: every unit goes to onUnit
  bool pendingWake_ = false;  // wake() since the clock last reported released
  bool streamOwns_ = false;   // else the timer has the timeline
  uint16_t speaker_ = 0;      // the speaker after the last unit handed
  int heardWaiters_ = 0;
  // The stream.
  StreamLife life_;
  uint32_t rate_ = 0;
  uint64_t latencySamples_ = 0;
  std::function<bool()> deviceLost_;
  std::unique_ptr<BlepTable> table_;
  std::unique_ptr<SpeakerTrack> track_;
  UnitSampleStepper boundaries_{48000, 0};
  uint64_t position_ = 0;      // the next sample render() writes, on the timeline's scale
  uint64_t streamNext_ = 0;    // the next unit boundary render() reaches
  uint64_t renderCalls_ = 0;   // the stall watch's measure of progress
  uint64_t blockSamples_ = 0;  // the last render()'s count
  uint64_t renderNs_ = 0;      // when the last render() began
  uint64_t renderFrom_ = 0;    // and at which sample
  uint64_t heardSample_ = 0;   // what the waiting program waits to be heard
  // Units the clock runs ahead of what render() has reached: a stream that
  // took the timeline while the timer carried the first notes after a start
  // renders them late rather than not at all. Shrinks back to 0 while the
  // clock is released.
  uint64_t lag_ = 0;
  // The speaker's changes the timer has handed since the clock last left the
  // released state, for a stream that takes the timeline soon after (room
  // reserved at construction: the unit path never allocates).
  std::vector<SpeakerEvent> backlog_;
  bool backlogOpen_ = false;
  // The timer's timeline, from where the stream last left it.
  ShiftedTimeline timer_;
  uint64_t timerNext_ = 0;  // the next unit the timer hands while the clock runs
  bool timerRunning_ = false;
  // Counts, for tests.
  uint64_t handovers_ = 0;
  uint64_t takeovers_ = 0;
  uint64_t lastHandoverUnit_ = 0;
  uint64_t lastTakeoverUnit_ = 0;

  std::thread conductor_;
};

}  // namespace dulk
