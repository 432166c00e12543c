// The diff renderer: what the terminal shows is kept in shown_, and each sync
// sends the shortest reasonable ECMA-48 sequence that brings it to the grid.
#include "console/terminal_mirror.h"

#include <algorithm>
#include <cstdio>

namespace dulk {
namespace {

constexpr int kRows = TextGrid::kRows;
constexpr int kCols = TextGrid::kCols;
constexpr int kScrollRows = TextGrid::kScrollRows;
// Runs of at least this many blanks to change are erased with ECH instead of
// written: the erase and the cursor move after it cost about this much.
constexpr int kEraseMin = 10;
constexpr std::string_view kCsi = "\x1b[";

int background(int attr) { return (attr >> 4) & 0x07; }

// Blanks look alike whatever their foreground and blink.
bool looksSame(const Cell& a, const Cell& b) {
  if (a.blank() && b.blank()) return background(a.attr) == background(b.attr);
  return a == b;
}

// Whether writing the cell's byte with this pen shows the cell as it should be.
bool penShows(int pen, const Cell& cell) {
  if (pen < 0) return false;
  if (cell.blank()) return background(pen) == background(cell.attr);
  return pen == cell.attr;
}

// PC colour order has blue in bit 0 and red in bit 2; ANSI the other way round.
int ansiColor(int pc) { return (pc & 0x02) | ((pc & 0x01) << 2) | ((pc >> 2) & 0x01); }

struct Rgb {
  int red;
  int green;
  int blue;
};

// The PC text palette: dark colours at two thirds, bright ones with a third
// added, brown with half the green.
Rgb rgbOf(int pc) {
  const int low = (pc & 0x08) ? 0x55 : 0x00;
  const int high = (pc & 0x08) ? 0xFF : 0xAA;
  Rgb rgb{(pc & 0x04) ? high : low, (pc & 0x02) ? high : low, (pc & 0x01) ? high : low};
  if (pc == 6) rgb.green = 0x55;
  return rgb;
}

// "38;2;R;G;B" for a foreground (or 48 for a background).
std::string directCode(int selector, int pc) {
  const Rgb rgb = rgbOf(pc);
  return std::to_string(selector) + ";2;" + std::to_string(rgb.red) + ";" +
         std::to_string(rgb.green) + ";" + std::to_string(rgb.blue);
}

std::string foregroundCode(int attr, bool exact) {
  const int fg = attr & 0x0F;
  if (exact) return directCode(38, fg);
  return std::to_string(((fg & 0x08) ? 90 : 30) + ansiColor(fg & 0x07));
}

std::string backgroundCode(int attr, bool exact) {
  if (exact) return directCode(48, background(attr));
  return std::to_string(40 + ansiColor(background(attr)));
}

std::string fullSgr(int attr, bool exact) {
  std::string s(kCsi);
  s += (attr & 0x80) ? "0;5;" : "0;";
  s += foregroundCode(attr, exact) + ";" + backgroundCode(attr, exact) + "m";
  return s;
}

// The change from one pen to another. A bright palette foreground (90-97) also
// sets bold on the Linux console, which only 22 or 0 takes away again; an RGB
// foreground sets the console's intensity itself.
std::string deltaSgr(int from, int to, bool exact) {
  std::string params;
  auto add = [&params](std::string_view p) {
    if (!params.empty()) params += ';';
    params += p;
  };
  const int fgFrom = from & 0x0F;
  const int fgTo = to & 0x0F;
  if (fgFrom != fgTo) {
    if (!exact && fgFrom >= 8 && fgTo < 8) add("22");
    add(foregroundCode(to, exact));
  }
  if (background(from) != background(to)) add(backgroundCode(to, exact));
  if ((from & 0x80) != (to & 0x80)) add((to & 0x80) ? "5" : "25");
  if (params.empty()) return {};
  return std::string(kCsi) + params + "m";
}

std::string cursorPosition(int row, int col) {
  std::string s(kCsi);
  if (row != 1 || col != 1) s += std::to_string(row);
  if (col != 1) s += ";" + std::to_string(col);
  return s + "H";
}

std::string csi(int n, char final) {
  std::string s(kCsi);
  if (n != 1) s += std::to_string(n);
  return s + final;
}

void keepShorter(std::string& best, std::string candidate) {
  if (candidate.size() < best.size()) best = std::move(candidate);
}

// "#RRGGBB", as OSC 12 takes it.
std::string hexOf(int pc) {
  const Rgb rgb = rgbOf(pc);
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb.red, rgb.green, rgb.blue);
  return text;
}

constexpr std::string_view kCursorColorReset = "\x1b]112\x07";

}  // namespace

TerminalMirror::TerminalMirror(ByteSink& sink, MirrorOptions options, const Charset& charset)
    : sink_(sink), options_(options), charset_(charset) {
  shown_.fill(Cell{});
}

bool isSafeCursorColor(std::string_view color) {
  if (color.empty() || color.size() > kMaxCursorColor) return false;
  return std::all_of(color.begin(), color.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#' ||
           c == ':' || c == '/' || c == '.';
  });
}

std::string TerminalMirror::restoreSequence(const MirrorOptions& options) {
  std::string s = "\x1b[0m\x1b[?25h";
  if (!options.cursorColor) return s;
  if (isSafeCursorColor(options.ownCursorColor)) {
    s += "\x1b]12;" + options.ownCursorColor + "\x07";
  } else {
    s += kCursorColorReset;
  }
  return s;
}

bool TerminalMirror::showsAsWanted(const TextGrid& grid, int row, int col) const {
  return !unpainted_[index(row, col)] && looksSame(grid.cellAt(row, col), shown_[index(row, col)]);
}

void TerminalMirror::markErased(int first, int count, uint8_t attr) {
  std::fill_n(shown_.begin() + first, count, Cell{' ', attr});
  std::fill_n(unpainted_.begin() + first, count, !options_.backColorErase);
}

void TerminalMirror::invalidate() { known_ = false; }

void TerminalMirror::resize(int rows, int cols) {
  termRows_ = rows;
  termCols_ = cols;
  known_ = false;
  tooSmall_ = rows > 0 && cols > 0 && (rows < kRows || cols < kCols);
  if (!tooSmall_) return;
  std::string notice;
  if (options_.resizeRequest && !grewAsked_) {
    // Once only: a user who makes the window smaller again is not overruled.
    grewAsked_ = true;
    notice += kCsi;
    notice += "8;" + std::to_string(std::max(rows, kRows)) + ";" +
              std::to_string(std::max(cols, kCols)) + "t";
  }
  notice += kCsi;
  notice += "0m";
  notice += kCsi;
  notice += "H";
  notice += kCsi;
  notice += "2J";
  notice += "Please make the window at least 80x25 (now " + std::to_string(cols) + "x" +
            std::to_string(rows) + ")";
  penAttr_ = kUnknown;
  curRow_ = kUnknown;
  curCol_ = kUnknown;
  sink_.write(notice);
}

void TerminalMirror::sync(TextGrid& grid) {
  const std::optional<uint8_t> cleared = grid.takeClear();
  const int scrolls = grid.takeScrollCount();
  // Rows changed while the window was too small wait for it to grow.
  changedRows_ |= grid.takeChangedRows();
  if (tooSmall_) return;

  std::string out;
  out.reserve(4096);
  const bool repaint = !known_;
  if (repaint) {
    startRepaint(grid, out);
  } else {
    if (cleared) clearTerminal(*cleared, out);
    // Twenty-four scrolls leave nothing of the old rows; more change nothing.
    if (scrolls > 0) scrollTerminal(std::min(scrolls, kScrollRows), grid.attribute(), out);
  }
  const bool drewCells = drawChanges(grid, repaint, out);
  placeTerminalCursor(grid, out);
  if (options_.cursorColor) setCursorColor(grid, out);
  if (repaint) {
    // The cursor is hidden while a whole screen is drawn, and shown in any case.
    if (drewCells) out.insert(0, "\x1b[?25l");
    out += "\x1b[?25h";
  }
  if (!out.empty()) sink_.write(out);
}

std::string TerminalMirror::finalSequence(const TextGrid& grid) const {
  std::string s = restoreSequence(options_);
  if (tooSmall_) return s;
  if (grid.pendingWrap()) return s + cursorPosition(kScrollRows, kCols);
  return s + cursorPosition(grid.row(), grid.col());
}

// Clears the terminal under the background most of the grid's blanks have, so
// that only the rest needs drawing.
void TerminalMirror::startRepaint(const TextGrid& grid, std::string& out) {
  std::array<int, 8> blanks{};
  cellsVisited_ += kRows * kCols;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      const Cell& cell = grid.cellAt(r, c);
      if (cell.blank()) ++blanks[background(cell.attr)];
    }
  }
  const int bg = static_cast<int>(std::max_element(blanks.begin(), blanks.end()) - blanks.begin());
  const int pen = (grid.attribute() & 0x8F) | (bg << 4);
  out += fullSgr(pen, options_.exactColors);
  penAttr_ = pen;
  curRow_ = kUnknown;
  curCol_ = kUnknown;
  cursorColor_ = kUnknown;
  clearTerminal(static_cast<uint8_t>(pen), out);
  known_ = true;
}

void TerminalMirror::clearTerminal(uint8_t attr, std::string& out) {
  setBackground(attr, out);
  out += kCsi;
  out += "2J";
  markErased(0, kRows * kCols, static_cast<uint8_t>(penAttr_));
}

void TerminalMirror::scrollTerminal(int count, uint8_t attr, std::string& out) {
  setBackground(attr, out);
  out += kCsi;
  out += "1;24r";
  out += cursorPosition(kScrollRows, 1);
  out.append(static_cast<size_t>(count), '\n');
  out += kCsi;
  out += "r";
  // Setting the margins homes the cursor.
  curRow_ = 1;
  curCol_ = 1;
  const auto moveUp = [count](auto& cells) {
    const auto rowStart = [&cells](int row) { return cells.begin() + index(row, 1); };
    std::copy(rowStart(1 + count), rowStart(kScrollRows + 1), rowStart(1));
  };
  moveUp(shown_);
  moveUp(unpainted_);
  markErased(index(kScrollRows + 1 - count, 1), count * kCols, static_cast<uint8_t>(penAttr_));
}

// Only the rows the grid changed, and all of them after a repaint: the terminal
// shows the others as the grid has them already.
bool TerminalMirror::drawChanges(const TextGrid& grid, bool allRows, std::string& out) {
  const uint32_t rows = allRows ? TextGrid::kAllRows : changedRows_;
  changedRows_ = 0;
  bool drew = false;
  for (int r = 1; r <= kRows; ++r) {
    if ((rows & (uint32_t{1} << (r - 1))) != 0) drew = drawRow(grid, r, out) || drew;
  }
  return drew;
}

bool TerminalMirror::drawRow(const TextGrid& grid, int r, std::string& out) {
  bool drew = false;
  for (int c = 1; c <= kCols; ++c) {
    ++cellsVisited_;
    const Cell& want = grid.cellAt(r, c);
    if (showsAsWanted(grid, r, c)) continue;
    drew = true;
    const int pen = penShows(penAttr_, want) ? penAttr_ : want.attr;
    // Only a terminal with back-colour-erase erases with the pen's background.
    if (want.blank() && options_.backColorErase) {
      // A run of blanks of one background that holds enough changed cells.
      int runEnd = c;
      for (int x = c; x <= kCols; ++x) {
        const Cell& w = grid.cellAt(r, x);
        if (!w.blank() || background(w.attr) != background(want.attr)) break;
        if (!showsAsWanted(grid, r, x)) runEnd = x;
      }
      if (runEnd - c + 1 >= kEraseMin) {
        approach(grid, r, c, pen, out);
        eraseCells(r, c, runEnd - c + 1, out);
        c = runEnd;
        continue;
      }
    }
    approach(grid, r, c, pen, out);
    putCell(r, c, want, out);
  }
  return drew;
}

void TerminalMirror::placeTerminalCursor(const TextGrid& grid, std::string& out) {
  if (grid.pendingWrap()) {
    approach(grid, kScrollRows, kCols, kUnknown, out);
  } else {
    approach(grid, grid.row(), grid.col(), kUnknown, out);
  }
}

void TerminalMirror::approach(const TextGrid& grid, int row, int col, int pen, std::string& out) {
  const std::string move = moveSequence(row, col);
  if (!move.empty() && curRow_ == row && curCol_ != kUnknown && curCol_ < col) {
    const int from = curCol_;
    size_t cost = 0;
    bool withPen = pen != kUnknown;
    bool withCurrent = penAttr_ != kUnknown;
    // Only ASCII glyphs: after any other the terminal's column is not trusted.
    for (int x = from; x < col; ++x) {
      const Cell& w = grid.cellAt(row, x);
      if (!charset_.isAsciiGlyph(w.ch)) cost = move.size();
      cost += charset_.glyph(w.ch).size();
      withPen = withPen && penShows(pen, w);
      withCurrent = withCurrent && penShows(penAttr_, w);
    }
    if (cost < move.size() && (withPen || withCurrent)) {
      if (withPen) setPen(static_cast<uint8_t>(pen), out);
      for (int x = from; x < col; ++x) putCell(row, x, grid.cellAt(row, x), out);
      if (pen != kUnknown) setPen(static_cast<uint8_t>(pen), out);
      return;
    }
  }
  out += move;
  curRow_ = row;
  curCol_ = col;
  if (pen != kUnknown) setPen(static_cast<uint8_t>(pen), out);
}

std::string TerminalMirror::moveSequence(int row, int col) const {
  if (curRow_ == kUnknown || curCol_ == kUnknown) return cursorPosition(row, col);
  if (curRow_ == row && curCol_ == col) return {};
  std::string best = cursorPosition(row, col);
  if (curRow_ == row) {
    keepShorter(best, csi(col, 'G'));
    if (col == 1) keepShorter(best, "\r");
    if (col > curCol_) keepShorter(best, csi(col - curCol_, 'C'));
    if (col < curCol_) {
      keepShorter(best, csi(curCol_ - col, 'D'));
      if (curCol_ - col <= 3)
        keepShorter(best, std::string(static_cast<size_t>(curCol_ - col), '\b'));
    }
  } else if (curCol_ == col) {
    keepShorter(best, row > curRow_ ? csi(row - curRow_, 'B') : csi(curRow_ - row, 'A'));
  }
  return best;
}

void TerminalMirror::setPen(uint8_t attr, std::string& out) {
  if (penAttr_ == attr) return;
  std::string sgr = fullSgr(attr, options_.exactColors);
  if (penAttr_ != kUnknown) keepShorter(sgr, deltaSgr(penAttr_, attr, options_.exactColors));
  out += sgr;
  penAttr_ = attr;
}

// Erasing and scrolling fill with the pen's background: only that must match.
void TerminalMirror::setBackground(uint8_t attr, std::string& out) {
  if (penAttr_ != kUnknown && background(penAttr_) == background(attr)) return;
  setPen(attr, out);
}

void TerminalMirror::putCell(int row, int col, const Cell& cell, std::string& out) {
  out += charset_.glyph(cell.ch);
  shownAt(row, col) = Cell{cell.ch, static_cast<uint8_t>(penAttr_)};
  unpainted_[index(row, col)] = false;
  if (col == kCols || !charset_.isAsciiGlyph(cell.ch)) {
    // The terminal now holds a wrap of its own (or stands beyond column 80), or
    // it may have drawn the glyph double wide: the next output repositions.
    curRow_ = kUnknown;
    curCol_ = kUnknown;
  } else {
    curCol_ = col + 1;
  }
}

void TerminalMirror::eraseCells(int row, int col, int count, std::string& out) {
  out += csi(count, 'X');
  markErased(index(row, col), count, static_cast<uint8_t>(penAttr_));
}

// The cursor in the foreground colour of the cell it stands on.
void TerminalMirror::setCursorColor(const TextGrid& grid, std::string& out) {
  const Cell& under =
      grid.pendingWrap() ? grid.cellAt(kScrollRows, kCols) : grid.cellAt(grid.row(), grid.col());
  const int color = under.attr & 0x0F;
  if (color == cursorColor_) return;
  cursorColor_ = color;
  out += "\x1b]12;" + hexOf(color) + "\x07";
}

}  // namespace dulk
