// The sound timeline rendered by the page's audio: an AudioWorklet plays the
// samples of the audio ring, and a pump thread here keeps the ring filled by
// asking a StreamClockDriver for 128 samples at a time, as a device's callback
// would, each block once the clock has decided it. The driver's conductor
// times the clock, paced by the samples rendered while the stream renders and
// by its timer otherwise: before the stream joins, while the worklet takes no
// samples (the context suspended or closed: a stalled or lost stream), and
// while nothing plays (the driver drops the stream; the pump then sleeps and
// the worklet plays silence). Each time the stream takes the rendering, the
// pump records where in the ring it joined and at which unit, so the page's
// tests can render the same samples natively.
//
// The clock's waits take a sound as heard once the clock has timed it: they do
// not wait for its samples. The browser takes samples in bursts (about 10 ms
// at a time), so waiting for them would hold the program back past the last 10
// units of a foreground tune, and the tune it plays next would begin after a
// silence instead of straight after the last note. So the screen may run up to
// the ring's length (plus the browser's own output latency) ahead of the ear.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "sound/composed_sound.h"
#include "sound/stream_clock_driver.h"
#include "sound/time_source.h"
#include "web/shared_block.h"

namespace dulk::web {

class WebAudioDriver final : public StreamOutput, private StreamDevice {
 public:
  // The worklet's block.
  static constexpr uint32_t kBlock = 128;
  // The pump keeps this many samples ahead of the worklet (about 43 ms at
  // 48 kHz): room for the browser's bursts and the pauses a loaded machine
  // gives a Worker.
  static constexpr uint32_t kAhead = 2048;

  WebAudioDriver(SharedBlock& shared, uint32_t rate, float amplitude);
  ~WebAudioDriver() override;
  WebAudioDriver(const WebAudioDriver&) = delete;
  WebAudioDriver& operator=(const WebAudioDriver&) = delete;

  void start(SoundClock& clock) override;
  void stop() override;
  void wake() override { stream_.wake(); }
  void awaitHeard(uint64_t) override {}
  uint64_t nextUnit() const override { return stream_.nextUnit(); }

  SpeakerListener& streamSpeaker() override { return stream_.streamSpeaker(); }
  const StreamClockDriver& stream() const { return stream_; }

 private:
  // StreamDevice: called with the stream driver's lock held; the pump acts.
  void streamWork() override;
  void pump();
  // The pump's part of the stream's life: opens or closes as the driver asks.
  // Returns whether the stream is attached afterwards.
  bool followLife(bool attached);
  // Into the shared block's joins: the stream took the timeline at `unit`,
  // whose first sample is the ring's sample `sample`.
  void recordJoin(uint32_t sample, uint64_t unit);

  SharedBlock& shared_;
  uint32_t rate_;
  SteadyTimeSource time_;
  StreamClockDriver stream_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool work_ = false;      // guarded by mutex_: the stream's life has an action
  bool stopping_ = false;  // guarded by mutex_
  bool stopped_ = false;
  std::thread pump_;
};

}  // namespace dulk::web
