// The recording of what the speaker plays: a 16-bit mono PCM WAV file at 48 kHz
// on the timeline of the sound clock, from unit 0 (program start) to the unit at
// which it is closed; silence while the speaker is off.
//
// The recorder is a SpeakerListener: the changes are pushed into a fixed ring
// (never allocating or blocking on the clock's thread), and a writer thread
// renders them with the same square wave renderer the audio device uses and
// streams the samples to the file. The writer thread takes no signals. It
// writes every 64 speaker changes, whenever the speaker goes off, and every
// 256 units the clock handles (0.44 s), so that a long note is on disk while
// it sounds; those writes stay a tick (32 units) behind the clock. Where they
// went past the end that close is given (the clock may hand a unit or two
// more before it stops), a regular file is cut back to that end, so that it
// does not depend on when the writer ran (a stream cannot be cut; for it to
// differ, the clock would have to hand 32 units between the end and its stop).
//
// A regular file always describes what it holds: the RIFF sizes are patched
// after every write, again at an ending signal (finishRecordingAtSignal) and
// on close; a write that fails (a full disk, the file-size limit) leaves the
// file valid with what was written. The file is locked (flock) while it is
// written: a second recorder of the same file is refused. Any other target (a
// FIFO, a pipe, a character device) is streamed to without seeking, its sizes
// 0xFFFFFFFF as streaming writers give them; a FIFO that no program reads is
// refused at once instead of waiting for a reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "sound/speaker_track.h"
#include "sound/square_wave.h"

namespace dulk {

constexpr uint32_t kRecordRate = 48000;

// Float sample to 16-bit PCM: scaled by 32767, rounded to nearest, clamped.
int16_t toPcm16(float sample);

class WavWriter {
 public:
  static constexpr uint32_t kHeaderBytes = 44;

  // Creates the file and writes a header with zero sizes (0xFFFFFFFF when it is
  // not a regular file); nullptr and a message on failure. Never waits.
  static std::unique_ptr<WavWriter> create(const std::string& path, uint32_t rate,
                                           std::string* error);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Appends samples and patches the sizes; false after a write error or when
  // the file reached the largest size a WAV header can describe.
  bool write(const float* samples, size_t count);
  // Drops the samples from `samples` on (a regular file only; a stream keeps
  // them) and patches the sizes.
  void cutTo(uint64_t samples);
  // Patches the sizes and closes the file; returns "" or the first error met.
  std::string finish();
  uint64_t samplesWritten() const { return dataBytes_ / 2; }

 private:
  WavWriter(int fd, std::string path, bool seekable);
  void fail(const std::string& what);
  // The sizes in the header made to agree with the data on disk.
  void patchSizes();
  // Writes everything; false on an error. *written grows by what was written.
  bool writeAll(const unsigned char* bytes, size_t size, size_t* written);

  int fd_;
  std::string path_;
  bool seekable_;  // a regular file: sizes patched in place
  uint64_t dataBytes_ = 0;
  std::string error_;
};

// Lets the recorder's writer catch up (see WavRecorder::haltAtSignal), then
// makes the header of the recording being written (if any) agree with what is
// on disk. Async-signal-safe: for an ending signal's handler.
void finishRecordingAtSignal();

class WavRecorder : public SpeakerListener {
 public:
  // Opens the file and starts the writer thread; nullptr and a message when the
  // file cannot be written.
  static std::unique_ptr<WavRecorder> open(const std::string& path, float amplitude,
                                           std::string* error);
  ~WavRecorder() override;

  void speakerChanged(uint64_t unit, uint16_t divisor) override;
  void unitHandled(uint64_t unit) override;
  // Renders everything up to the start of `endUnit`, completes the file and
  // returns "" or an error message. Later calls return the first result.
  std::string close(uint64_t endUnit);
  // From an ending signal's handler (finishRecordingAtSignal): lets the writer
  // thread put what the speaker did so far on disk, waiting at most 200 ms,
  // then stops its writes. Async-signal-safe.
  void haltAtSignal();

 private:
  WavRecorder(std::unique_ptr<WavWriter> writer, float amplitude);
  void run();
  void renderTo(uint64_t sample);
  void wakeWriter();
  // The first unit whose speaker state is not yet known, and how far the
  // writer's periodic writes go.
  uint64_t handledUntil() const { return handledUntil_.load(std::memory_order_acquire); }
  uint64_t periodicUntil() const;

  static constexpr size_t kEvents = 16384;
  static constexpr uint32_t kNotifyEvery = 64;
  static constexpr uint64_t kWriteEveryUnits = 256;
  static constexpr uint64_t kWriteBehindUnits = 32;
  static constexpr size_t kChunk = 4096;
  static constexpr int kCatchUpPauses = 100;  // of 2 ms

  BlepTable table_;
  SpeakerTrack track_;
  std::unique_ptr<WavWriter> writer_;
  std::atomic<uint32_t> signal_{0};  // bumped to wake the writer
  std::atomic<uint32_t> sinceNotify_{0};
  std::atomic<uint64_t> handledUntil_{0};  // the clock has handled every unit before it
  std::atomic<uint64_t> nextWriteAt_{kWriteEveryUnits};
  std::atomic<bool> closing_{false};
  std::atomic<uint64_t> endUnit_{0};
  std::atomic<uint64_t> rendered_{0};    // samples rendered (and written) so far
  std::atomic<bool> catchingUp_{false};  // an ending signal: write all that is known
  std::atomic<bool> halted_{false};      // then no more writes
  std::atomic<bool> writing_{false};
  bool closed_ = false;
  std::string result_;
  float chunk_[kChunk];
  std::thread thread_;
};

}  // namespace dulk
