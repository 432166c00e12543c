/*
 * Streams the speaker's changes to a WAV file through a thread of its own. speakerChanged stores
 * each change in the track and from time to time bumps signal_; the thread in run then renders up
 * to the last known unit and passes the samples to WavWriter. close sets the end, wakes the thread
 * once more and joins it before the writer patches the header, so no sample can arrive after that.
 */
#include "sound/wav_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "sound/timeline.h"

namespace dulk {
namespace {

// The RIFF size field holds 36 + dataBytes and must itself fit in 32 bits.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFULL - (WavWriter::kHeaderBytes - 8);

// Writing byte by byte gives little-endian order on any host.
void put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

void header(unsigned char* h, uint32_t rate, uint32_t dataBytes) {
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);        // fmt chunk size
  put16(h + 20, 1);         // PCM
  put16(h + 22, 1);         // mono
  put32(h + 24, rate);      // samples per second
  put32(h + 28, rate * 2);  // bytes per second
  put16(h + 32, 2);         // bytes per frame
  put16(h + 34, 16);        // bits per sample
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, dataBytes);
}

}  // namespace

int16_t toPcm16(float sample) {
  const float scaled = std::nearbyint(sample * 32767.0f);
  return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

std::unique_ptr<WavWriter> WavWriter::create(const std::string& path, uint32_t rate,
                                             std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  unsigned char h[kHeaderBytes];
  header(h, rate, 0);
  if (file == nullptr || std::fwrite(h, 1, sizeof h, file) != sizeof h) {
    *error = "dulk: cannot write the recording '" + path + "': " + std::strerror(errno);
    // Closed only after the message is built, since fclose can overwrite errno.
    if (file != nullptr) std::fclose(file);
    return nullptr;
  }
  return std::unique_ptr<WavWriter>(new WavWriter(file, path));
}

WavWriter::~WavWriter() { finish(); }

// Keeps the first error only; once one is set, write refuses further samples.
void WavWriter::fail(const std::string& what) {
  if (error_.empty()) error_ = "dulk: recording '" + path_ + "': " + what;
}

bool WavWriter::write(const float* samples, size_t count) {
  if (file_ == nullptr || !error_.empty()) return false;
  int16_t pcm[1024];
  while (count > 0) {
    const size_t n = std::min(count, std::size(pcm));
    // Checked per block of up to 1024 samples; a block that would not fit is left out whole.
    if (dataBytes_ + 2 * n > kMaxDataBytes) {
      fail("stopped at the largest size a WAV file can hold");
      return false;
    }
    for (size_t i = 0; i < n; ++i) {
      const uint16_t v = static_cast<uint16_t>(toPcm16(samples[i]));
      unsigned char* bytes = reinterpret_cast<unsigned char*>(&pcm[i]);
      put16(bytes, v);
    }
    if (std::fwrite(pcm, 2, n, file_) != n) {
      fail(std::strerror(errno));
      return false;
    }
    // Counted only after the full block went out, as the header sizes come from this number.
    dataBytes_ += 2 * n;
    samples += n;
    count -= n;
  }
  return true;
}

std::string WavWriter::finish() {
  // The destructor calls finish again; with the file already closed it does nothing.
  if (file_ == nullptr) return error_;
  unsigned char h[kHeaderBytes];
  // The rate sits in the header already; only the two sizes change.
  header(h, 0, static_cast<uint32_t>(dataBytes_));
  if (std::fseek(file_, 4, SEEK_SET) != 0 || std::fwrite(h + 4, 1, 4, file_) != 4 ||
      std::fseek(file_, 40, SEEK_SET) != 0 || std::fwrite(h + 40, 1, 4, file_) != 4) {
    fail(std::strerror(errno));
  }
  // Buffered data may fail to reach the disk only here, so the result of fclose counts as well.
  if (std::fclose(file_) != 0) fail(std::strerror(errno));
  file_ = nullptr;
  return error_;
}

std::unique_ptr<WavRecorder> WavRecorder::open(const std::string& path, float amplitude,
                                               std::string* error) {
  std::unique_ptr<WavWriter> writer = WavWriter::create(path, kRecordRate, error);
  if (!writer) return nullptr;
  return std::unique_ptr<WavRecorder>(new WavRecorder(std::move(writer), amplitude));
}

// thread_ is the last member, so all that run() uses is built before the thread starts. Keep it
// last.
WavRecorder::WavRecorder(std::unique_ptr<WavWriter> writer, float amplitude)
    : table_(kRecordRate),
      track_(table_, amplitude, kEvents),
      writer_(std::move(writer)),
      thread_([this] { run(); }) {}

WavRecorder::~WavRecorder() { close(track_.knownUntilUnit()); }

void WavRecorder::speakerChanged(uint64_t unit, uint16_t divisor) {
  track_.speakerChanged(unit, divisor);
  // The writer wakes now and then, and whenever the speaker goes off.
  if (sinceNotify_.fetch_add(1, std::memory_order_relaxed) + 1 >= kNotifyEvery || divisor == 0) {
    sinceNotify_.store(0, std::memory_order_relaxed);
    // A bump made while the thread is rendering is not lost: wait returns at once when signal_
    // differs from the value last seen.
    signal_.fetch_add(1, std::memory_order_release);
    signal_.notify_one();
  }
}

void WavRecorder::run() {
  uint32_t seen = 0;
  for (;;) {
    signal_.wait(seen, std::memory_order_acquire);
    seen = signal_.load(std::memory_order_acquire);
    if (closing_.load(std::memory_order_acquire)) break;
    renderTo(unitStartSample(track_.knownUntilUnit(), kRecordRate));
  }
  // A relaxed load is enough: endUnit_ was stored before the release of closing_, which the loop
  // read with acquire.
  renderTo(unitStartSample(endUnit_.load(std::memory_order_relaxed), kRecordRate));
}

void WavRecorder::renderTo(uint64_t sample) {
  while (track_.position() < sample) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, sample - track_.position()));
    track_.render(chunk_, n);
    // A failed write is kept by the writer and reported by finish.
    writer_->write(chunk_, n);
  }
}

std::string WavRecorder::close(uint64_t endUnit) {
  if (closed_) return result_;
  closed_ = true;
  // An end before the last known unit is moved up to it, so no recorded change is cut off.
  endUnit_.store(std::max(endUnit, track_.knownUntilUnit()), std::memory_order_relaxed);
  closing_.store(true, std::memory_order_release);
  signal_.fetch_add(1, std::memory_order_release);
  signal_.notify_one();
  thread_.join();
  result_ = writer_->finish();
  if (result_.empty() && track_.overflowed()) {
    result_ = "dulk: the recording missed speaker changes (the writer fell behind)";
  }
  return result_;
}

}  // namespace dulk
