// The console's side of a window: the screens' thread syncs the grid into a
// snapshot and takes keys from a queue; the window's thread (the one that owns
// the window system's events) fills the queue and draws from the snapshot.
// Everything crosses under one mutex; nothing here draws or reads a device.
//
// The cursor stands where the terminal's would: at the grid cursor, and in the
// pending-wrap state at row 24, column 80.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "console/console.h"
#include "console/held_output.h"
#include "console/text_grid.h"
#include "console/text_mode_renderer.h"

namespace dulk {

struct ScreenSnapshot {
  std::array<Cell, TextGrid::kRows * TextGrid::kCols> cells{};
  TextModeCursor cursor;
  bool operator==(const ScreenSnapshot&) const = default;
};

// The screen as UTF-8 text, from cell `first` to cell `last` (indices 0..1999 in
// reading order, either way round): one line per row, each row's trailing blanks
// dropped, the trailing empty lines too.
std::string screenText(const ScreenSnapshot& screen, int first, int last);

class WindowScreen : public ScreenOutput, public InputSource, public HoldableScreen {
 public:
  // wake is called (from the screens' thread, without the lock held) whenever
  // the snapshot changed, so that the window's thread redraws.
  explicit WindowScreen(std::function<void()> wake) : wake_(std::move(wake)) {}

  // The screens' thread.
  void sync(TextGrid& grid) override;
  void resize(int, int) override {}
  std::string finalSequence(const TextGrid&) const override { return {}; }
  // A key, or the end once the window is gone and the keys before it are taken.
  InputEvent next() override;
  // While held, syncs keep the snapshot back; the release passes the last one on.
  void hold() override { holding_ = true; }
  void release() override;

  // The window's thread.
  void pushKey(KeyCode key);
  // The window was closed: the end of input, as a hang-up is on a terminal.
  void close();
  // The latest snapshot into *out; returns its version (one more per change).
  uint64_t snapshot(ScreenSnapshot* out) const;

 private:
  // Passes the snapshot on to the window's thread.
  void publish(const ScreenSnapshot& next);

  // The screens' thread only:
  bool holding_ = false;
  std::optional<ScreenSnapshot> kept_;

  mutable std::mutex mutex_;
  std::condition_variable keysReady_;
  std::deque<KeyCode> keys_;
  bool closed_ = false;
  ScreenSnapshot screen_;
  uint64_t version_ = 0;
  std::function<void()> wake_;
};

}  // namespace dulk
