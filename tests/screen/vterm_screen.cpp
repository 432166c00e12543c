/*
 * Feeds terminal bytes to a libvterm emulator and compares the resulting screen with a TextGrid.
 * Bytes enter through write, either directly or through NoBackColorErase, which rewrites erases
 * and line feeds before passing them on. Cells and the cursor are then read back from libvterm on
 * demand, while cursor visibility arrives by callback and is kept in the VtermScreen.
 * compareWithGrid reads both sides and returns a text of differences, so all bytes must be written
 * before it is called.
 */
#include "tests/screen/vterm_screen.h"

#include <vterm.h>

#include <sstream>

#include "console/cp437.h"
#include "tests/screen/pc_colour.h"
#include "tests/screen/utf8.h"

namespace dulk::test {
namespace {

int settermprop(VTermProp prop, VTermValue* val, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE)
    static_cast<VtermScreen*>(user)->setCursorVisible(val->boolean);
  // Nonzero accepts the property; on zero libvterm would not store the new value.
  return 1;
}

// A default colour still carries an indexed or RGB type in libvterm, so the type test alone would
// let it through as a real colour.
int colourIndex(const VTermColor& c) {
  if (!VTERM_COLOR_IS_INDEXED(&c)) return -1;
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  return c.indexed.idx;
}

// Packs the channels as 0xRRGGBB: red 0xAA, green 0x55, blue 0 gives 0xAA5500.
int rgbValue(const VTermColor& c) {
  if (!VTERM_COLOR_IS_RGB(&c)) return -1;
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  return (c.rgb.red << 16) | (c.rgb.green << 8) | c.rgb.blue;
}

VTermScreenCallbacks makeCallbacks() {
  VTermScreenCallbacks cb{};
  cb.settermprop = settermprop;
  return cb;
}

// libvterm keeps the pointer to this table, not a copy, so it must outlive every VtermScreen.
const VTermScreenCallbacks kCallbacks = makeCallbacks();

}  // namespace

VtermScreen::VtermScreen(int rows, int cols) : vt_(vterm_new(rows, cols)) {
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // The callbacks go in before the reset so that properties set by the reset are reported too;
  // libvterm holds on to this, so the object must stay at its address.
  vterm_screen_set_callbacks(screen_, &kCallbacks, this);
  vterm_screen_reset(screen_, 1);
}

// The screen belongs to the VTerm and is freed with it.
VtermScreen::~VtermScreen() { vterm_free(vt_); }

void NoBackColorErase::write(std::string_view bytes) {
  // The escape literals are split because a hex escape takes in every hex digit that follows:
  // "\x1b7" would be read as one character.
  const auto withDefaultColours = [](std::string_view sequence) {
    return "\x1b"
           "7\x1b[0m" +
           std::string(sequence) +
           "\x1b"
           "8";
  };
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      out += withDefaultColours("\n");
    } else if (bytes.substr(i, 2) == "\x1b[") {
      // Skips parameters up to the final byte, 0x40 to 0x7e. For ESC [ 2 K, end stops at the K,
      // and i = end resumes the loop after it.
      size_t end = i + 2;
      while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e)) ++end;
      // If no final byte is found, end equals the size, substr clamps, and the tail is passed on
      // unchanged.
      const std::string_view sequence = bytes.substr(i, end + 1 - i);
      const bool erases =
          end < bytes.size() && std::string_view("JKX").find(bytes[end]) != std::string_view::npos;
      out += erases ? withDefaultColours(sequence) : std::string(sequence);
      i = end;
    } else {
      out += bytes[i];
    }
  }
  next_.write(out);
}

void VtermScreen::write(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

EmulatedCell VtermScreen::cell(int row, int col) const {
  VTermScreenCell c{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
  return EmulatedCell{c.chars[0],         colourIndex(c.fg), colourIndex(c.bg),
                      c.attrs.blink != 0, rgbValue(c.fg),    rgbValue(c.bg)};
}

std::string VtermScreen::rowText(int row) const {
  int rows = 0;
  int cols = 0;
  vterm_get_size(vt_, &rows, &cols);
  std::string s;
  for (int c = 1; c <= cols; ++c) {
    const char32_t ch = cell(row, c).ch;
    appendUtf8(s, ch == 0 ? U' ' : ch);
  }
  // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string
  // is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

int VtermScreen::cursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int VtermScreen::cursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

std::string compareWithGrid(const VtermScreen& term, const TextGrid& grid, Colours colours) {
  // A colour as the emulator holds it, in the form expected: index or RGB.
  const auto shown = [colours](int index, int rgb) {
    return colours == Colours::kExact ? rgb : index;
  };
  const auto wanted = [colours](int pc) {
    return colours == Colours::kExact ? pcRgb(pc) : ansiFromPc(pc);
  };
  std::ostringstream diff;
  int faults = 0;
  // Both loops stop at the fifth differing cell to keep the report short; the cursor checks below
  // still run.
  for (int r = 1; r <= TextGrid::kRows && faults < 5; ++r) {
    for (int c = 1; c <= TextGrid::kCols && faults < 5; ++c) {
      const Cell& want = grid.cellAt(r, c);
      const EmulatedCell got = term.cell(r, c);
      const bool blank = want.ch == ' ' || want.ch == 0;
      const char32_t wantCh = blank ? U' ' : decodeUtf8(cp437Glyph(want.ch));
      const char32_t gotCh = got.ch == 0 ? U' ' : got.ch;
      // Bit 7 is blink, so the background has three bits: attribute 0x9E means blink, background
      // 1, foreground 14.
      const int wantBg = wanted((want.attr >> 4) & 0x07);
      const int wantFg = wanted(want.attr & 0x0F);
      const int gotBg = shown(got.bg, got.bgRgb);
      const int gotFg = shown(got.fg, got.fgRgb);
      const bool wantBlink = (want.attr & 0x80) != 0;
      const bool bad = gotCh != wantCh || gotBg != wantBg ||
                       (!blank && (gotFg != wantFg || got.blink != wantBlink));
      if (!bad) continue;
      ++faults;
      // std::hex sticks to the stream, so std::dec must follow each code point to keep the later
      // numbers decimal.
      diff << "cell " << r << "," << c << ": want U+" << std::hex << static_cast<uint32_t>(wantCh)
           << " fg " << std::dec << wantFg << " bg " << wantBg << " blink " << wantBlink
           << ", got U+" << std::hex << static_cast<uint32_t>(gotCh) << " fg " << std::dec << gotFg
           << " bg " << gotBg << " blink " << got.blink << "\n";
    }
  }
  // After filling the last column a terminal leaves its cursor there until the next character, so
  // a pending wrap is expected at that corner and not at the grid's own position.
  const int wantRow = grid.pendingWrap() ? TextGrid::kScrollRows : grid.row();
  const int wantCol = grid.pendingWrap() ? TextGrid::kCols : grid.col();
  if (term.cursorRow() != wantRow || term.cursorCol() != wantCol) {
    diff << "cursor: want " << wantRow << "," << wantCol << ", got " << term.cursorRow() << ","
         << term.cursorCol() << "\n";
  }
  if (!term.cursorVisible()) diff << "cursor hidden\n";
  return diff.str();
}

}  // namespace dulk::test
