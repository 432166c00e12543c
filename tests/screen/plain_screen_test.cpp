// Plain text output: each finished screen as 25 lines with trailing blanks
// dropped, in the terminal's character set; nothing for a blank screen.
#include "console/plain_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace dulk {
namespace {

class StringSink : public ByteSink {
 public:
  void write(std::string_view bytes) override {
    text.append(bytes);
    ++writes;
  }
  std::string text;
  int writes = 0;
};

// The 25 lines of a screen whose first rows are given.
std::string screen(std::initializer_list<std::string> rows) {
  std::string out;
  for (const std::string& row : rows) out += row + "\n";
  for (size_t r = rows.size(); r < TextGrid::kRows; ++r) out += "\n";
  return out;
}

TEST(PlainScreen, WritesEachScreenWhenItIsClearedAndTheLastAtTheEnd) {
  StringSink sink;
  PlainScreen plain(sink);
  TextGrid grid;
  const auto op = [&](auto change) {
    change();
    plain.sync(grid);
  };
  op([&] { grid.clearScreen(); });
  EXPECT_EQ(sink.writes, 0) << "the blank screen before the first clear";
  op([&] { grid.printString("  Selection? "); });
  op([&] { grid.writeText("6"); });
  op([&] { grid.newLine(); });
  op([&] { grid.tabTo(30); });
  op([&] { grid.printString("km  "); });
  EXPECT_EQ(sink.writes, 0) << "nothing before the screen is finished";
  op([&] { grid.clearScreen(); });
  EXPECT_EQ(sink.text, screen({"  Selection? 6", std::string(29, ' ') + "km"}));
  op([&] { grid.printString("miles= 62.13 "); });
  EXPECT_EQ(plain.finalSequence(grid), screen({"miles= 62.13"}));
  EXPECT_EQ(sink.writes, 1);
}

TEST(PlainScreen, ScrolledRowsAndGlyphsAsTheSetHasThem) {
  const struct {
    const char* codeset;
    std::string row;
  } cases[] = {
      {"UTF-8", "\xc3\xa9\xe2\x99\xa5 x"},
      {"ISO-8859-1", "\xe9? x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codeset);
    StringSink sink;
    PlainScreen plain(sink, *Charset::fromCodeset(c.codeset));
    TextGrid grid;
    grid.printString("first");
    for (int i = 0; i < TextGrid::kScrollRows - 1; ++i) grid.newLine();
    grid.printString(std::string("\x82\x03 x", 4));
    grid.newLine();  // the first row scrolls away
    plain.sync(grid);
    std::string expected(TextGrid::kScrollRows - 2, '\n');
    expected += c.row + "\n\n\n";  // then rows 24 and 25 are empty
    EXPECT_EQ(plain.finalSequence(grid), expected);
    EXPECT_EQ(sink.writes, 0);
  }
}

}  // namespace
}  // namespace dulk
