/*
 * Passes screens one way and keys the other between two threads. A sync copies the grid into a
 * snapshot, which is kept back during a hold and otherwise published under the mutex, followed by
 * the wake call. Keys wait in a queue on which the reader sleeps until one arrives or the window
 * closes.
 */
#include "console/window_screen.h"

#include <algorithm>

#include "console/cp437.h"

namespace dulk {
namespace {

ScreenSnapshot snapshotOf(const TextGrid& grid) {
  ScreenSnapshot s;
  for (int row = 1; row <= TextGrid::kRows; ++row) {
    for (int col = 1; col <= TextGrid::kCols; ++col) {
      s.cells[static_cast<size_t>((row - 1) * TextGrid::kCols + col - 1)] = grid.cellAt(row, col);
    }
  }
  s.cursor.shown = true;
  s.cursor.row = grid.pendingWrap() ? TextGrid::kScrollRows : grid.row();
  s.cursor.col = grid.pendingWrap() ? TextGrid::kCols : grid.col();
  return s;
}

}  // namespace

std::string screenText(const ScreenSnapshot& screen, int first, int last) {
  if (first > last) std::swap(first, last);
  first = std::max(first, 0);
  last = std::min(last, TextGrid::kCells - 1);
  std::string text;
  std::string line;
  size_t keep = 0;  // text's length up to its last line with something on it
  for (int row = first / TextGrid::kCols; row <= last / TextGrid::kCols; ++row) {
    // Cells 75 to 165 give 75-79 from row 0, all of row 1 and 160-165 from row 2.
    const int from = std::max(first, row * TextGrid::kCols);
    const int to = std::min(last, row * TextGrid::kCols + TextGrid::kCols - 1);
    line.clear();
    size_t lineEnd = 0;  // the line without its trailing blanks
    for (int i = from; i <= to; ++i) {
      const std::string_view glyph = cp437Glyph(screen.cells[static_cast<size_t>(i)].ch);
      line += glyph;
      // Measured in bytes, as a glyph can take several in UTF-8.
      if (glyph != " ") lineEnd = line.size();
    }
    line.resize(lineEnd);
    text += line;
    if (!line.empty()) keep = text.size();
    text += '\n';
  }
  // Empty lines between filled ones stay; a blank selection gives an empty string without a
  // newline.
  text.resize(keep);
  if (!text.empty()) text += '\n';
  return text;
}

void WindowScreen::sync(TextGrid& grid) {
  // The mirror's hints are a terminal's business: here the whole grid is copied.
  (void)grid.takeClear();
  (void)grid.takeScrollCount();
  const ScreenSnapshot next = snapshotOf(grid);
  if (holding_) {
    // Each sync during a hold overwrites the one before, so only the newest is published.
    kept_ = next;
    return;
  }
  publish(next);
}

void WindowScreen::release() {
  holding_ = false;
  if (!kept_) return;
  // Copied out first, because the reset destroys the kept snapshot.
  const ScreenSnapshot next = *kept_;
  kept_.reset();
  publish(next);
}

void WindowScreen::publish(const ScreenSnapshot& next) {
  {
    std::lock_guard lock(mutex_);
    // An unchanged screen neither raises the version nor wakes the window.
    if (next == screen_ && version_ != 0) return;
    screen_ = next;
    ++version_;
  }
  if (wake_) wake_();
}

InputEvent WindowScreen::next() {
  std::unique_lock lock(mutex_);
  keysReady_.wait(lock, [this] { return !keys_.empty() || closed_; });
  InputEvent event;  // kEnd
  if (!keys_.empty()) {
    event.kind = InputEvent::Kind::kKey;
    event.key = keys_.front();
    keys_.pop_front();
  }
  return event;
}

void WindowScreen::pushKey(KeyCode key) {
  {
    std::lock_guard lock(mutex_);
    // Keys after the close are dropped, so none can follow the end of input.
    if (closed_) return;
    keys_.push_back(key);
  }
  keysReady_.notify_one();
}

void WindowScreen::close() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a reader cannot miss it between testing the condition and going to
    // sleep.
    closed_ = true;
  }
  keysReady_.notify_all();
}

uint64_t WindowScreen::snapshot(ScreenSnapshot* out) const {
  std::lock_guard lock(mutex_);
  *out = screen_;
  return version_;
}

}  // namespace dulk
