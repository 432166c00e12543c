#include "web/web_screen.h"

#include <emscripten/emscripten.h>

#include <atomic>
#include <cstring>
#include <string>
#include <string_view>

#include "console/cp437.h"

namespace dulk::web {

void publishScreen(SharedBlock& shared, const TextGrid& grid, bool cursorShown) {
  const int32_t seq = shared.load(kScreenSeq);
  shared.store(kScreenSeq, seq + 1);
  shared.screen = grid;
  shared.screenCursorShown = cursorShown ? 1 : 0;
  shared.store(kScreenSeq, seq + 2);
  shared.wake(kScreenSeq);
}

void WebScreen::sync(TextGrid& grid) {
  // The page redraws the whole frame: the hints are of no use to it.
  (void)grid.takeClear();
  (void)grid.takeScrollCount();
  if (holding_) {
    kept_ = grid;
    return;
  }
  publishScreen(shared_, grid, true);
}

void WebScreen::release() {
  holding_ = false;
  if (!kept_) return;
  publishScreen(shared_, *kept_, true);
  kept_.reset();
}

namespace {

// The screen's text: each row's glyphs in UTF-8, trailing blanks dropped.
int32_t screenText(const TextGrid& grid, char* out, size_t size) {
  std::string text;
  for (int row = 1; row <= TextGrid::kRows; ++row) {
    std::string line;
    size_t kept = 0;
    for (int col = 1; col <= TextGrid::kCols; ++col) {
      const uint8_t ch = grid.cellAt(row, col).ch;
      line += ch == 0 ? std::string_view(" ") : cp437Glyph(ch);
      if (ch != ' ' && ch != 0) kept = line.size();
    }
    line.resize(kept);
    if (row > 1) text += '\n';
    text += line;
  }
  const size_t n = std::min(text.size(), size);
  std::memcpy(out, text.data(), n);
  return static_cast<int32_t>(n);
}

}  // namespace

int32_t renderPageScreen(SharedBlock& shared, TextModePhase phase) {
  TextGrid grid;
  bool shown = false;
  int32_t seq = 0;
  for (;;) {
    seq = shared.load(kScreenSeq);
    if ((seq & 1) != 0) continue;  // the program is writing it: a few cells' time
    grid = shared.screen;
    shown = shared.screenCursorShown != 0;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (shared.load(kScreenSeq) == seq) break;
  }
  PageScreen& page = shared.page;
  // In the pending-wrap state the cursor stands on the last cell of row 24.
  const TextModeCursor cursor{grid.row(), grid.pendingWrap() ? TextGrid::kCols : grid.col(), shown};
  renderTextMode(grid, cursor, phase, page.frame);
  for (int i = 0; i < TextGrid::kRows * TextGrid::kCols; ++i) {
    const Cell& cell = grid.cellAt(i / TextGrid::kCols + 1, i % TextGrid::kCols + 1);
    page.cells[2 * i] = cell.ch;
    page.cells[2 * i + 1] = cell.attr;
  }
  page.cursorRow = cursor.row;
  page.cursorCol = cursor.col;
  page.cursorShown = shown ? 1 : 0;
  page.textBytes = screenText(grid, page.text, sizeof page.text);
  return seq;
}

}  // namespace dulk::web

// For the page's thread: the frame and text of the latest screen, in the blink
// phases of the display's frame number `frame` (70 a second).
extern "C" EMSCRIPTEN_KEEPALIVE int32_t dulk_render_page(dulk::web::SharedBlock* shared,
                                                         uint32_t frame) {
  return dulk::web::renderPageScreen(*shared, dulk::textModePhaseAt(frame));
}

// The blink phases of display frame `frame`: bit 0 the blink on, bit 1 the cursor on.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t dulk_phase_at(uint32_t frame) {
  const dulk::TextModePhase phase = dulk::textModePhaseAt(frame);
  return (phase.blinkOn ? 1 : 0) | (phase.cursorOn ? 2 : 0);
}
