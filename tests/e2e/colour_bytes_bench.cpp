// A figure, not a pass/fail test: the bytes the program writes for the main
// menu with the colours as palette indices and drawn exactly (SGR 38;2/48;2),
// side by side in one run, on terminals with and without back-colour-erase.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pty_harness.h"
#include "screens_e2e_support.h"

namespace dulk::e2e {
namespace {

// The output from the start to the menu waiting at its prompt.
size_t menuBytes(const std::vector<std::string>& env) {
  Session s({"--sound=none"}, env);
  EXPECT_TRUE(waitForMenu(s));
  const size_t bytes = s.output().size();
  select(s, "-1");
  EXPECT_TRUE(endsCleanly(s));
  return bytes;
}

TEST(ColourBytesBench, TheMenuInPaletteIndicesAndInExactColours) {
  std::printf("bytes from the start to the menu's prompt\n");
  for (const char* term : {"TERM=xterm-256color", "TERM=screen"}) {
    const size_t palette = menuBytes({term, "COLORTERM="});
    const size_t exact = menuBytes({term, "COLORTERM=truecolor"});
    std::printf("%-20s palette indices %5zu   exact colours %5zu   (%.2fx)\n", term, palette, exact,
                static_cast<double>(exact) / static_cast<double>(palette));
    RecordProperty(std::string(term) + " palette", std::to_string(palette));
    RecordProperty(std::string(term) + " exact", std::to_string(exact));
  }
}

}  // namespace
}  // namespace dulk::e2e
