#include "sound/wav_recorder.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "sound/timeline.h"

namespace dulk {
namespace {

constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFULL - (WavWriter::kHeaderBytes - 8);
constexpr uint32_t kStreamedSize = 0xFFFFFFFF;  // a stream's sizes: not known

// The regular file being recorded, for the ending-signal path; -1 when none.
std::atomic<int> g_recordingFd{-1};
// The recorder whose writer thread the ending-signal path lets catch up.
std::atomic<WavRecorder*> g_activeRecorder{nullptr};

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
  put32(h + 4, dataBytes == kStreamedSize ? kStreamedSize : 36 + dataBytes);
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

// The two sizes written over the header of a regular file; false on an error.
// Async-signal-safe.
bool writeSizes(int fd, uint32_t dataBytes) {
  unsigned char riff[4];
  unsigned char data[4];
  put32(riff, 36 + dataBytes);
  put32(data, dataBytes);
  return pwrite(fd, riff, 4, 4) == 4 && pwrite(fd, data, 4, 40) == 4;
}

// The data on disk as whole samples, and the header saying so: an odd byte left
// by a short write is cut off. Async-signal-safe.
bool agreeWithDisk(int fd) {
  struct stat st = {};
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(WavWriter::kHeaderBytes)) return false;
  uint64_t data = static_cast<uint64_t>(st.st_size) - WavWriter::kHeaderBytes;
  data = std::min(data, kMaxDataBytes) & ~uint64_t{1};
  if (data + WavWriter::kHeaderBytes != static_cast<uint64_t>(st.st_size) &&
      ftruncate(fd, static_cast<off_t>(data + WavWriter::kHeaderBytes)) != 0) {
    return false;
  }
  return writeSizes(fd, static_cast<uint32_t>(data));
}

std::string openError(const std::string& path, int error) {
  std::string why = std::strerror(error);
  if (error == ENXIO) why = "it is a FIFO that no program is reading";
  if (error == EWOULDBLOCK) why = "another program is recording to it";
  return "dulk: cannot write the recording '" + path + "': " + why;
}

}  // namespace

void finishRecordingAtSignal() {
  if (WavRecorder* recorder = g_activeRecorder.load()) recorder->haltAtSignal();
  const int fd = g_recordingFd.load();
  if (fd >= 0) agreeWithDisk(fd);
}

int16_t toPcm16(float sample) {
  const float scaled = std::nearbyint(sample * 32767.0f);
  return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

std::unique_ptr<WavWriter> WavWriter::create(const std::string& path, uint32_t rate,
                                             std::string* error) {
  // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of waiting;
  // no O_TRUNC: the file is emptied only once it is locked as ours.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = openError(path, errno);
    return nullptr;
  }
  struct stat st = {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const int flags = fcntl(fd, F_GETFL);
  const bool ready = (!regular || (flock(fd, LOCK_EX | LOCK_NB) == 0 && ftruncate(fd, 0) == 0)) &&
                     flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
  if (!ready) {
    *error = openError(path, errno);
    ::close(fd);  // another recorder's file is left as it is
    return nullptr;
  }
  unsigned char h[kHeaderBytes];
  header(h, rate, regular ? 0 : kStreamedSize);
  std::unique_ptr<WavWriter> writer(new WavWriter(fd, path, regular));
  size_t written = 0;
  if (!writer->writeAll(h, sizeof h, &written)) {
    *error = openError(path, errno);
    return nullptr;  // the descriptor closes with the writer
  }
  return writer;
}

WavWriter::WavWriter(int fd, std::string path, bool seekable)
    : fd_(fd), path_(std::move(path)), seekable_(seekable) {
  if (seekable_) g_recordingFd.store(fd_);
}

WavWriter::~WavWriter() { finish(); }

// Keeps the first error only; once one is set, write refuses further samples.
void WavWriter::fail(const std::string& what) {
  if (error_.empty()) error_ = "dulk: recording '" + path_ + "': " + what;
}

bool WavWriter::writeAll(const unsigned char* bytes, size_t size, size_t* written) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
    *written += static_cast<size_t>(n);
  }
  return true;
}

void WavWriter::patchSizes() {
  if (seekable_ && !writeSizes(fd_, static_cast<uint32_t>(dataBytes_))) {
    fail(std::strerror(errno));
  }
}

bool WavWriter::write(const float* samples, size_t count) {
  if (fd_ < 0 || !error_.empty()) return false;
  unsigned char pcm[2048];
  while (count > 0) {
    const size_t n = std::min(count, std::size(pcm) / 2);
    if (dataBytes_ + 2 * n > kMaxDataBytes) {
      fail("stopped at the largest size a WAV file can hold");
      return false;
    }
    for (size_t i = 0; i < n; ++i) put16(pcm + 2 * i, static_cast<uint16_t>(toPcm16(samples[i])));
    size_t written = 0;
    const bool complete = writeAll(pcm, 2 * n, &written);
    dataBytes_ += written & ~size_t{1};  // an odd byte is cut off
    if (!complete) {
      const int why = errno;
      // A valid file holding what was written.
      if (seekable_ && !agreeWithDisk(fd_)) fail(std::strerror(errno));
      char held[64];
      std::snprintf(held, sizeof held, "; the recording holds its first %.2f s",
                    static_cast<double>(samplesWritten()) / kRecordRate);
      fail(std::strerror(why) + std::string(held));
      return false;
    }
    samples += n;
    count -= n;
  }
  patchSizes();
  return true;
}

void WavWriter::cutTo(uint64_t samples) {
  if (fd_ < 0 || !seekable_ || 2 * samples >= dataBytes_) return;
  if (ftruncate(fd_, static_cast<off_t>(kHeaderBytes + 2 * samples)) != 0) {
    fail(std::strerror(errno));
    return;
  }
  dataBytes_ = 2 * samples;
  patchSizes();
}

std::string WavWriter::finish() {
  if (fd_ < 0) return error_;
  if (seekable_) {
    patchSizes();
    g_recordingFd.store(-1);
  }
  if (::close(fd_) != 0) fail(std::strerror(errno));
  fd_ = -1;
  return error_;
}

std::unique_ptr<WavRecorder> WavRecorder::open(const std::string& path, float amplitude,
                                               std::string* error) {
  std::unique_ptr<WavWriter> writer = WavWriter::create(path, kRecordRate, error);
  if (!writer) return nullptr;
  return std::unique_ptr<WavRecorder>(new WavRecorder(std::move(writer), amplitude));
}

WavRecorder::WavRecorder(std::unique_ptr<WavWriter> writer, float amplitude)
    : table_(kRecordRate), track_(table_, amplitude, kEvents), writer_(std::move(writer)) {
  // The writer thread starts with every signal blocked: the endings are handled
  // on the program's threads, and a write past the file-size limit or into a
  // pipe with no reader fails (EFBIG, EPIPE) instead of ending the process.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  thread_ = std::thread([this] { run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  g_activeRecorder.store(this);
}

void WavRecorder::haltAtSignal() {
  // What the speaker did until now goes to disk first, for at most a moment.
  const uint64_t target =
      unitStartSample(std::max(track_.knownUntilUnit(), handledUntil()), kRecordRate);
  catchingUp_.store(true);
  wakeWriter();
  const timespec pause = {0, 2'000'000};
  for (int i = 0; i < kCatchUpPauses && rendered_.load() < target; ++i) nanosleep(&pause, nullptr);
  // Then no more: the header must describe the file as the process leaves it.
  halted_.store(true);
  for (int i = 0; i < kCatchUpPauses && writing_.load(); ++i) nanosleep(&pause, nullptr);
}

WavRecorder::~WavRecorder() { close(track_.knownUntilUnit()); }

void WavRecorder::speakerChanged(uint64_t unit, uint16_t divisor) {
  track_.speakerChanged(unit, divisor);
  // The writer wakes now and then, and whenever the speaker goes off.
  if (sinceNotify_.fetch_add(1, std::memory_order_relaxed) + 1 >= kNotifyEvery || divisor == 0) {
    sinceNotify_.store(0, std::memory_order_relaxed);
    wakeWriter();
  }
}

void WavRecorder::unitHandled(uint64_t unit) {
  // One clock thread at a time calls this (see SpeakerTrack): plain updates.
  handledUntil_.store(unit + 1, std::memory_order_release);
  if (unit + 1 < nextWriteAt_.load(std::memory_order_relaxed)) return;
  nextWriteAt_.store(unit + 1 + kWriteEveryUnits, std::memory_order_relaxed);
  wakeWriter();
}

void WavRecorder::wakeWriter() {
  signal_.fetch_add(1, std::memory_order_release);
  signal_.notify_one();
}

uint64_t WavRecorder::periodicUntil() const {
  const uint64_t handled = handledUntil();
  if (catchingUp_.load()) return handled;  // the process is ending: all of it
  return handled > kWriteBehindUnits ? handled - kWriteBehindUnits : 0;
}

void WavRecorder::run() {
  uint32_t seen = 0;
  for (;;) {
    signal_.wait(seen, std::memory_order_acquire);
    seen = signal_.load(std::memory_order_acquire);
    if (closing_.load(std::memory_order_acquire)) break;
    renderTo(unitStartSample(std::max(track_.knownUntilUnit(), periodicUntil()), kRecordRate));
  }
  renderTo(unitStartSample(endUnit_.load(std::memory_order_relaxed), kRecordRate));
}

void WavRecorder::renderTo(uint64_t sample) {
  while (track_.position() < sample) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, sample - track_.position()));
    track_.render(chunk_, n);
    writing_.store(true);
    if (!halted_.load()) writer_->write(chunk_, n);
    writing_.store(false);
    rendered_.store(track_.position());
  }
}

std::string WavRecorder::close(uint64_t endUnit) {
  if (closed_) return result_;
  closed_ = true;
  g_activeRecorder.store(nullptr);
  endUnit_.store(std::max(endUnit, track_.knownUntilUnit()), std::memory_order_relaxed);
  closing_.store(true, std::memory_order_release);
  signal_.fetch_add(1, std::memory_order_release);
  signal_.notify_one();
  thread_.join();
  writer_->cutTo(unitStartSample(endUnit_.load(std::memory_order_relaxed), kRecordRate));
  result_ = writer_->finish();
  if (result_.empty() && track_.overflowed()) {
    result_ = "dulk: the recording missed speaker changes (the writer fell behind)";
  }
  return result_;
}

}  // namespace dulk
