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

}  // namespace
}  // namespace dulk::e2e
