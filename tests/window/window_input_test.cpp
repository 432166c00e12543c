// The window's pure parts: keys as the terminal gives them, the snapshot that
// crosses from the screens' thread, and the text that is copied.
#include <SDL_keyboard.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/window_keys.h"
#include "console/window_screen.h"

namespace dulk {
namespace {

// Three results are told apart: a code, 0 for a key that has none here (F1, Up, Delete), and no
// value for a press that gives nothing by itself. Plain letters and digits belong to the last
// kind, since keysForText yields their codes; a value here as well would enter them twice.
TEST(WindowKeys, KeyPressesGiveTheTerminalsKeys) {
  struct Case {
    int32_t sym;
    uint16_t mod;
    std::optional<KeyCode> key;
  };
  // Ctrl with a letter gives the letter's place in the alphabet, with either Ctrl key: a is 1, c
  // is 3, z is 26. Alt held along with Ctrl cancels that.
  const Case cases[] = {
      {SDLK_ESCAPE, KMOD_NONE, 27},
      {SDLK_BACKSPACE, KMOD_NONE, 8},
      {SDLK_LEFT, KMOD_NONE, kKeyLeft},
      {SDLK_RETURN, KMOD_NONE, 13},
      {SDLK_KP_ENTER, KMOD_NONE, 13},
      {SDLK_TAB, KMOD_NONE, 9},
      {SDLK_F1, KMOD_NONE, 0},
      {SDLK_F12, KMOD_NONE, 0},
      {SDLK_RIGHT, KMOD_NONE, 0},
      {SDLK_UP, KMOD_NONE, 0},
      {SDLK_DELETE, KMOD_NONE, 0},
      {SDLK_PAGEDOWN, KMOD_NONE, 0},
      {SDLK_a, KMOD_LCTRL, 1},
      {SDLK_c, KMOD_RCTRL, 3},
      {SDLK_z, KMOD_LCTRL, 26},
      {SDLK_a, KMOD_NONE, std::nullopt},
      {SDLK_1, KMOD_NONE, std::nullopt},
      {SDLK_LSHIFT, KMOD_NONE, std::nullopt},
      {SDLK_a, KMOD_LCTRL | KMOD_LALT, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyForKeyPress(c.sym, c.mod), c.key) << "sym " << c.sym << " mod " << c.mod;
  }
}

// One key comes out per character, not per byte: the five UTF-8 bytes of the third case make three
// keys. A character without a code still yields a key, 0, and so does one typed with Alt.
TEST(WindowKeys, TextGivesCodePageBytes) {
  struct Case {
    std::string text;
    bool alt;
    std::vector<KeyCode> keys;
  };
  const Case cases[] = {
      {"7", false, {'7'}},
      {"\xC3\xA9", false, {0x82}},                      // é
      {"\xC3\x89t\xC3\xA9", false, {0x90, 't', 0x82}},  // Été
      {"\xE2\x82\xAC", false, {0}},                     // € is not in the code page
      {"\xE2\x99\xAA", false, {13}},                    // ♪, the glyph of 13, is that code
      {"\xC2\xA0", false, {0xFF}},
      {"x", true, {0}},  // Alt+x
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keysForText(c.text, c.alt), c.keys) << c.text;
  }
}

// The strings hold code page bytes, not UTF-8, one byte per cell. A row longer than kCols would
// run on into the next, and cells not named keep the snapshot's default.
ScreenSnapshot snapshotWith(const std::vector<std::string>& rows) {
  ScreenSnapshot s;
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      s.cells[r * TextGrid::kCols + c].ch = static_cast<uint8_t>(rows[r][c]);
    }
  }
  return s;
}

TEST(WindowScreenText, IsALinePerRowWithoutTrailingBlanks) {
  const ScreenSnapshot s = snapshotWith({"  Dulk  ", "", "a\x82 \xC4\xC4  ", "", ""});
  struct Case {
    int first;
    int last;
    std::string text;
  };
  // The ends are 0-based cells, both included, 80 to a row. So 4 is row 0, column 4, and 161 is 2
  // * 80 + 1, row 2, column 1: the copy takes "lk", the empty row and the first two cells of the
  // third.
  const Case cases[] = {
      {0, 1999, "  Dulk\n\na\xC3\xA9 \xE2\x94\x80\xE2\x94\x80\n"},  // the whole screen
      {2, 5, "Dulk\n"},
      {5, 2, "Dulk\n"},               // either way round
      {4, 161, "lk\n\na\xC3\xA9\n"},  // across rows
      {240, 400, ""},                 // only blanks
  };
  for (const Case& c : cases) {
    EXPECT_EQ(screenText(s, c.first, c.last), c.text) << c.first << ".." << c.last;
  }
}

TEST(WindowScreen, HandsOverTheGridAndTheKeysAcrossThreads) {
  int wakes = 0;
  WindowScreen screen([&] { ++wakes; });
  TextGrid grid;
  grid.printString("Hi");
  screen.sync(grid);
  screen.sync(grid);  // unchanged: no new version, no wake
  ScreenSnapshot shown;
  EXPECT_EQ(screen.snapshot(&shown), 1u);
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(shown.cells[0].ch, 'H');
  EXPECT_EQ(shown.cursor, (TextModeCursor{1, 3, true}));

  // The pending wrap: the cursor where the terminal's stands, row 24 column 80.
  grid.placeCursor(24, 80);
  grid.writeText("x");
  screen.sync(grid);
  EXPECT_EQ(screen.snapshot(&shown), 2u);
  EXPECT_EQ(shown.cursor, (TextModeCursor{24, 80, true}));

  // Only the reader writes this until the join, and the checks read it after, so it needs no lock.
  std::vector<InputEvent> events;
  std::thread reader([&] {
    for (;;) {
      events.push_back(screen.next());
      if (events.back().kind == InputEvent::Kind::kEnd) return;
    }
  });
  screen.pushKey('1');
  screen.pushKey(13);
  // The reader returns only at kEnd, so without the close the join below would never finish. Keys
  // queued before it still come out first.
  screen.close();
  screen.pushKey('2');  // after the close: dropped
  reader.join();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].key, '1');
  EXPECT_EQ(events[1].key, 13);
  EXPECT_EQ(events[2].kind, InputEvent::Kind::kEnd);
  EXPECT_EQ(screen.next().kind, InputEvent::Kind::kEnd);  // as often as asked
}

TEST(WindowScreen, WhileHeldKeepsTheLastSnapshotBackUntilTheRelease) {
  int wakes = 0;
  WindowScreen screen([&] { ++wakes; });
  TextGrid grid;
  grid.printString("A");
  screen.sync(grid);
  screen.hold();
  grid.printString("B");
  screen.sync(grid);
  grid.printString("C");
  screen.sync(grid);
  ScreenSnapshot shown;
  // The sync calls made while held change neither the version nor the cells a snapshot gives.
  EXPECT_EQ(screen.snapshot(&shown), 1u);
  EXPECT_EQ(shown.cells[1].ch, ' ');
  screen.release();
  EXPECT_EQ(screen.snapshot(&shown), 2u) << "one new version for all that was held";
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(shown.cells[2].ch, 'C');
  EXPECT_EQ(shown.cursor, (TextModeCursor{1, 4, true}));
  // Nothing drawn while held: nothing new at the release.
  screen.hold();
  screen.release();
  EXPECT_EQ(screen.snapshot(&shown), 2u);
  // A further change shows that the empty hold and release left sync working as before.
  grid.printString("D");
  screen.sync(grid);
  EXPECT_EQ(screen.snapshot(&shown), 3u);
}

}  // namespace
}  // namespace dulk
