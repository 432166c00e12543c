// The memory the page and the program share. The program runs in a Web Worker;
// the page's own thread, the AudioWorklet and the program's threads all see the
// WebAssembly memory, so every channel between them is a ring in it with free-
// running 32-bit indices, read and written with atomics on both sides, and each
// side sleeps on an index (a futex wait here, Atomics.wait or Atomics.waitAsync
// there) until the other moves it.
//
// The page learns where everything lies from the descriptor the program hands
// it at start (web_main.cpp); it never assumes an offset.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/text_grid.h"
#include "console/text_mode_renderer.h"

namespace dulk::web {

// One 32-bit word of the control block. The page reads and writes the same
// words through an Int32Array over the memory.
enum Field : int {
  kStarted,       // page: 1 once the user has clicked or pressed a key
  kSampleRate,    // page: the audio context's rate, 0 when it has none
  kState,         // program: one of State
  kWaiting,       // program: 1 while it waits for a key with nothing left to decode
  kWaitingAt,     // program: the input write index it saw when it began to wait
  kScreenSeq,     // program: even once a screen is published, odd while it is written
  kInWrite,       // page: key bytes written to the input ring
  kInRead,        // program: key bytes taken from it
  kAudioWrite,    // program: samples written to the audio ring
  kAudioRead,     // worklet: samples taken from it
  kAudioLost,     // page: 1 once the audio context has closed
  kUnderruns,     // worklet: blocks it had to fill with silence
  kLogCount,      // program: speaker changes in the log
  kHandedOver,    // program: 1 once the timer has the sound's timeline
  kAudioStopped,  // program: 1 once the sound has stopped for good (no more samples)
  kJoinCount,     // program: times the stream has taken the sound's timeline (the joins)
  kFieldCount
};

// The same words by name, in order, for the page.
inline constexpr std::string_view kFieldNames =
    "started,sampleRate,state,waiting,waitingAt,screenSeq,inWrite,inRead,"
    "audioWrite,audioRead,audioLost,underruns,logCount,handedOver,audioStopped,joinCount";
constexpr int countNames(std::string_view names) {
  int n = 1;
  for (char c : names) n += c == ',' ? 1 : 0;
  return n;
}
static_assert(countNames(kFieldNames) == kFieldCount);

enum class State : int32_t { kLoading, kWaitingForStart, kRunning, kEnded };

// A ring of bytes or samples whose indices are two control words.
template <typename T, size_t N>
struct Ring {
  static_assert((N & (N - 1)) == 0, "a power of two");
  static constexpr size_t kSize = N;
  T data[N];
};

// The screen as the page last drew it: written by the page's own thread
// (web/web_screen.cpp), read by the page.
struct PageScreen {
  uint8_t frame[kTextModeFrameBytes];                    // RGBA, 720 x 400
  uint8_t cells[TextGrid::kRows * TextGrid::kCols * 2];  // glyph byte, attribute
  int32_t cursorRow;
  int32_t cursorCol;
  int32_t cursorShown;
  int32_t textBytes;
  // UTF-8, a line per row without its trailing blanks, the rows joined by '\n'.
  char text[TextGrid::kRows * (TextGrid::kCols * 3 + 1)];
};

inline constexpr size_t kInSize = 1 << 12;
inline constexpr size_t kAudioSize = 1 << 13;
inline constexpr size_t kLogEntries = 1 << 16;
inline constexpr size_t kJoinEntries = 1 << 10;

struct SharedBlock {
  std::atomic<int32_t> control[kFieldCount];
  // The program's screen, published whole (web/web_screen.h) under kScreenSeq.
  TextGrid screen;
  int32_t screenCursorShown;
  PageScreen page;
  Ring<uint8_t, kInSize> in;
  Ring<float, kAudioSize> audio;
  // Speaker changes as (unit low word, unit high word, divisor) triples.
  uint32_t log[kLogEntries * 3];
  // Each time the stream takes the timeline (while there is room): the audio
  // ring's sample index of the first sample it renders, and the unit that sample
  // begins, as (sample index, unit low word, unit high word) triples. From one
  // join to the next, the ring's samples are the timeline's, in order.
  uint32_t joins[kJoinEntries * 3];

  std::atomic<int32_t>& at(Field f) { return control[f]; }
  int32_t load(Field f) { return control[f].load(std::memory_order_seq_cst); }
  void store(Field f, int32_t v) { control[f].store(v, std::memory_order_seq_cst); }
  // Sleeps while the word still holds `seen`, at most `timeoutMs` (< 0: no limit).
  // Returns at once if it no longer does.
  void waitWhile(Field f, int32_t seen, double timeoutMs = -1);
  void wake(Field f);
};

static_assert(std::atomic<int32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<int32_t>) == 4);

}  // namespace dulk::web
