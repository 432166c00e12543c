// A window smaller than 80x25: the program asks for a larger one and keeps
// running on its grid; when the window is large enough again it repaints
// everything, including what was typed meanwhile.
#include <gtest/gtest.h>

#include "screens_e2e_support.h"

namespace dulk::e2e {
namespace {

TEST(WindowSize, ASmallWindowShowsANoticeAndTheScreenComesBack) {
  std::unique_ptr<Session> s = startAtMenu();
  s->resizeWindow(20, 70);
  ASSERT_TRUE(s->waitForText("Please make the window at least 80x25 (now 70x20)"));
  // Typing goes on into the grid while nothing is drawn.
  s->type("7");
  s->resizeWindow(25, 80);
  ASSERT_TRUE(s->waitUntil(
      [&] {
        return s->row(19) == padded(menuPrompt() + "7") && s->cursor() == CursorPos{19, 48};
      },
      "the menu repainted with the typed 7"));
  EXPECT_TRUE(rowsMatch(*s, menuScreen("7")));
  // The selection typed while the window was small is acted on as usual.
  s->type("\r");
  EXPECT_TRUE(s->waitForText(unitPrompt("miles")));
}

// An xterm is asked to grow to 80x25 before the notice, once; a terminal inside
// GNU screen is not asked.
TEST(WindowSize, AnXtermIsAskedToGrowOnce) {
  const std::string request = "\x1b[8;25;80t";
  const std::string notice = "Please make the window at least 80x25 (now 80x24)";
  for (const char* term : {"TERM=xterm-256color", "TERM=screen"}) {
    SCOPED_TRACE(term);
    const bool asks = std::string(term) == "TERM=xterm-256color";
    Session s({"--sound=none"}, {term});
    ASSERT_TRUE(waitForMenu(s));
    EXPECT_EQ(s.output().find(request), std::string::npos) << "asked while large enough";
    s.resizeWindow(24, 80);
    ASSERT_TRUE(s.waitForText(notice));
    const size_t asked = s.output().find(request);
    if (asks) {
      ASSERT_NE(asked, std::string::npos);
      EXPECT_LT(asked, s.output().find("Please make")) << "asked after the notice";
    } else {
      EXPECT_EQ(asked, std::string::npos);
    }
    // Smaller again after growing back: not asked a second time.
    s.resizeWindow(25, 80);
    ASSERT_TRUE(waitForMenu(s));
    s.resizeWindow(20, 70);
    ASSERT_TRUE(s.waitForText("Please make the window at least 80x25 (now 70x20)"));
    // (70x20 would be asked to grow to 80x25 as well.)
    EXPECT_EQ(s.output().find(request, asked == std::string::npos ? 0 : asked + 1),
              std::string::npos);
    s.resizeWindow(25, 80);
    ASSERT_TRUE(waitForMenu(s));
    select(s, "-1");
    EXPECT_TRUE(endsCleanly(s));
  }
}

}  // namespace
}  // namespace dulk::e2e
