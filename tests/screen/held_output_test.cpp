// Held screen bytes: straight through until held, then kept in order and written
// in one piece at the release.
#include "console/held_output.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace dulk {
namespace {

class Writes : public ByteSink {
 public:
  void write(std::string_view bytes) override {
    if (fail) throw std::runtime_error("gone");
    seen.emplace_back(bytes);
  }
  std::vector<std::string> seen;
  bool fail = false;
};

using Seen = std::vector<std::string>;

TEST(HeldOutput, KeepsWhatComesWhileHeldAndWritesItInOnePieceAtTheRelease) {
  Writes out;
  HeldOutput held(out);
  held.write("a");
  EXPECT_EQ(out.seen, Seen{"a"});
  held.hold();
  held.write("\x1b[2;1H");
  held.write("Selection? ");
  EXPECT_EQ(out.seen, Seen{"a"});
  held.release();
  EXPECT_FALSE(held.holding());
  EXPECT_EQ(out.seen, (Seen{"a", "\x1b[2;1HSelection? "}));
  held.write("1");
  EXPECT_EQ(out.seen, (Seen{"a", "\x1b[2;1HSelection? ", "1"}));
  // Nothing kept: nothing written.
  held.hold();
  held.release();
  EXPECT_EQ(out.seen.size(), 3u);
}

TEST(HeldOutput, AnOutputThatFailsAtTheReleaseKeepsNothingBack) {
  Writes out;
  HeldOutput held(out);
  held.hold();
  held.write("lost");
  out.fail = true;
  EXPECT_THROW(held.release(), std::runtime_error);
  EXPECT_FALSE(held.holding());
  out.fail = false;
  held.write("next");
  EXPECT_EQ(out.seen, Seen{"next"});
}

}  // namespace
}  // namespace dulk
