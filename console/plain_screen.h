// The grid as plain text, for an output that is not a terminal (a file, a
// pipe): no escape sequences. Each screen is written when it is finished (when
// the screen is cleared, and at the end as finalSequence) as 25 lines, one per
// row, trailing blanks dropped, the glyphs in the given character set. A screen
// that holds nothing but blanks is not written.
#pragma once

#include <array>
#include <string>

#include "console/charset.h"
#include "console/terminal_mirror.h"
#include "console/text_grid.h"

namespace dulk {

class PlainScreen : public ScreenOutput {
 public:
  explicit PlainScreen(ByteSink& sink, const Charset& charset = Charset::utf8());

  void sync(TextGrid& grid) override;
  void resize(int, int) override {}  // a file has no window
  std::string finalSequence(const TextGrid& grid) const override;
  // The grid cells the syncs so far have copied: their work, for tests and
  // benchmarks.
  uint64_t cellsVisited() const { return cellsVisited_; }

 private:
  using Cells = std::array<Cell, TextGrid::kRows * TextGrid::kCols>;
  std::string text(const Cells& cells) const;

  ByteSink& sink_;
  Charset charset_;
  Cells last_;  // the grid as the previous sync found it
  uint64_t cellsVisited_ = 0;
};

}  // namespace dulk
