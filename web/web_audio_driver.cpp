#include "web/web_audio_driver.h"

namespace dulk::web {

WebAudioDriver::WebAudioDriver(SharedBlock& shared, uint32_t rate, float amplitude)
    : shared_(shared), rate_(rate), stream_(time_, amplitude, StreamTiming{}, this) {
  static_assert(kAhead + kBlock <= kAudioSize && kAudioSize % kBlock == 0);
  shared_.store(kAudioStopped, 1);  // until the stream joins
}

WebAudioDriver::~WebAudioDriver() { stop(); }

void WebAudioDriver::start(SoundClock& clock) {
  pump_ = std::thread([this] { pump(); });
  stream_.start(clock);
}

void WebAudioDriver::stop() {
  if (stopped_) return;
  stopped_ = true;
  stream_.stop();  // no onUnit afterwards
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  shared_.wake(kAudioRead);
  if (pump_.joinable()) pump_.join();
  shared_.store(kAudioStopped, 1);  // the worklet plays silence from here on
}

void WebAudioDriver::streamWork() {
  {
    std::lock_guard lock(mutex_);
    work_ = true;
  }
  changed_.notify_all();
  shared_.wake(kAudioRead);
}

bool WebAudioDriver::followLife(bool attached) {
  for (;;) {
    switch (stream_.nextStreamAction()) {
      case StreamAction::kOpen:
        // The worklet is always there: opening is attaching.
        stream_.attach(rate_, 0, [&shared = shared_] { return shared.load(kAudioLost) != 0; });
        shared_.store(kAudioStopped, 0);
        attached = true;
        break;
      case StreamAction::kClose:
        shared_.store(kAudioStopped, 1);
        stream_.streamClosed();
        attached = false;
        break;
      case StreamAction::kNone:
        return attached;
    }
  }
}

void WebAudioDriver::pump() {
  auto& ring = shared_.audio;
  bool attached = false;
  for (;;) {
    bool work = false;
    {
      std::unique_lock lock(mutex_);
      if (!attached) changed_.wait(lock, [&] { return work_ || stopping_; });
      if (stopping_) break;
      work = work_;
      work_ = false;
    }
    if (work) {
      attached = followLife(attached);
      continue;
    }
    const auto w = static_cast<uint32_t>(shared_.load(kAudioWrite));
    const int32_t r = shared_.load(kAudioRead);
    if (w - static_cast<uint32_t>(r) + kBlock > kAhead) {
      // Woken by the worklet taking a block, or by the stream's life or a stop.
      shared_.waitWhile(kAudioRead, r, 100);
      continue;
    }
    if (!stream_.decidedFor(kBlock)) {
      // The clock has not decided this block yet (a stream that has just
      // joined runs ahead at twice the clock's pace): a whole block of its
      // own samples in a moment, rather than silence in the ring.
      shared_.waitWhile(kAudioRead, r, 1);
      continue;
    }
    // kAudioSize is a multiple of the block: a block never wraps. Only render()
    // takes the rendering, and only at its start: a block that took it begins
    // the join.
    const uint64_t joins = stream_.takeovers();
    stream_.render(&ring.data[w & (ring.kSize - 1)], kBlock);
    if (stream_.takeovers() != joins) recordJoin(w, stream_.lastTakeoverUnit());
    shared_.store(kAudioWrite, static_cast<int32_t>(w + kBlock));
  }
}

void WebAudioDriver::recordJoin(uint32_t sample, uint64_t unit) {
  const auto count = static_cast<uint32_t>(shared_.load(kJoinCount));
  if (count >= kJoinEntries) return;
  uint32_t* entry = &shared_.joins[count * 3];
  entry[0] = sample;
  entry[1] = static_cast<uint32_t>(unit);
  entry[2] = static_cast<uint32_t>(unit >> 32);
  shared_.store(kJoinCount, static_cast<int32_t>(count + 1));
}

}  // namespace dulk::web
