// The program's screen on the page: the console's grid is published whole to
// the shared block at each sync, and the page's own thread turns the latest one
// into the text mode's pixels (console/text_mode_renderer.h) and its text.
//
// The program's thread is the only writer of the published screen and the
// page's the only reader; kScreenSeq is odd while a screen is written, so a
// reader that saw it change while copying copies again.
#pragma once

#include <cstdint>
#include <optional>

#include "console/held_output.h"
#include "console/terminal_mirror.h"
#include "console/text_grid.h"
#include "web/shared_block.h"

namespace dulk::web {

void publishScreen(SharedBlock& shared, const TextGrid& grid, bool cursorShown);

// The console's output on the page: each sync publishes the grid, the cursor
// shown (it is hidden only on the page's own start step). While held, the
// syncs keep the grid back; the release publishes the last one.
class WebScreen final : public ScreenOutput, public HoldableScreen {
 public:
  explicit WebScreen(SharedBlock& shared) : shared_(shared) {}
  void sync(TextGrid& grid) override;
  void resize(int /*rows*/, int /*cols*/) override {}
  std::string finalSequence(const TextGrid& /*grid*/) const override { return {}; }
  void hold() override { holding_ = true; }
  void release() override;

 private:
  SharedBlock& shared_;
  bool holding_ = false;
  std::optional<TextGrid> kept_;
};

// Copies the latest published screen into shared.page: its frame in the
// given blink phases, its cells, cursor and text. Returns the kScreenSeq of
// the screen it copied. Runs on the page's thread.
int32_t renderPageScreen(SharedBlock& shared, TextModePhase phase);

}  // namespace dulk::web
