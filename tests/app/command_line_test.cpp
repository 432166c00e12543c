/*
 * Checks how parseCommandLine turns a list of words into a CommandLine, calling it with braced
 * lists and comparing fields of the result. Accepted lines are judged by their action and option
 * fields, refused ones by Action::kError together with the exact text of error. The wording of
 * each message listed here is therefore pinned: changing it in the parser means changing it here
 * too.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace dulk {
namespace {

using Action = CommandLine::Action;

TEST(CommandLine, AcceptsEveryOption) {
  CommandLine c = parseCommandLine({"--sound=none", "--record=out.wav", "--volume=80"});
  EXPECT_EQ(c.action, Action::kRun);
  EXPECT_EQ(c.sound.backend, SoundBackend::kNone);
  EXPECT_EQ(c.sound.recordPath, "out.wav");
  EXPECT_EQ(c.sound.volume, 80);
  EXPECT_FALSE(c.window);

  CommandLine window = parseCommandLine({"--window", "--scale=3"});
  EXPECT_EQ(window.action, Action::kRun);
  EXPECT_TRUE(window.window);
  EXPECT_EQ(window.scale, 3);
  // 16 is the upper bound and still accepted; 17 is refused in the table of bad options.
  EXPECT_EQ(parseCommandLine({"--window", "--scale=16"}).scale, 16);

  // An empty list is a valid run. Its scale of 0 is a value that --scale itself refuses, so it can
  // stand for "not given".
  CommandLine defaults = parseCommandLine({});
  EXPECT_EQ(defaults.action, Action::kRun);
  EXPECT_EQ(defaults.sound.backend, SoundBackend::kAuto);
  EXPECT_TRUE(defaults.sound.recordPath.empty());
  EXPECT_EQ(defaults.scale, 0);
  EXPECT_EQ(parseCommandLine({"--sound=sdl"}).sound.backend, SoundBackend::kSdl);
  EXPECT_EQ(parseCommandLine({"--help"}).action, Action::kHelp);
  EXPECT_EQ(parseCommandLine({"--version"}).action, Action::kVersion);
  EXPECT_EQ(defaults.colors, ColorChoice::kAuto);
  EXPECT_EQ(parseCommandLine({"--colours=exact"}).colors, ColorChoice::kExact);
  EXPECT_EQ(parseCommandLine({"--colours=terminal"}).colors, ColorChoice::kTerminal);
  // The later setting wins. As auto is also the default, the exact before it is what gives this
  // check its force.
  EXPECT_EQ(parseCommandLine({"--colours=exact", "--colours=auto"}).colors, ColorChoice::kAuto);
}

TEST(CommandLine, RejectsBadOptionsWithAMessage) {
  // Each argument is parsed alone. --scale=2 is in range and fails only for want of --window,
  // while --scale=17 lacks --window too but must report its range.
  struct Case {
    const char* arg;
    const char* message;
  } cases[] = {
      {"--sound=loud", "dulk: --sound takes auto, sdl or none, not 'loud'"},
      {"--volume=101", "dulk: --volume takes a whole number from 0 to 100, not '101'"},
      {"--volume=-1", "dulk: --volume takes a whole number from 0 to 100, not '-1'"},
      {"--volume=5x", "dulk: --volume takes a whole number from 0 to 100, not '5x'"},
      {"--volume=", "dulk: --volume takes a whole number from 0 to 100, not ''"},
      {"--record=", "dulk: --record needs a file name"},
      {"--colours=", "dulk: --colours takes auto, exact or terminal, not ''"},
      {"--colours=Exact", "dulk: --colours takes auto, exact or terminal, not 'Exact'"},
      {"--scale=0", "dulk: --scale takes a whole number from 1 to 16, not '0'"},
      {"--scale=17", "dulk: --scale takes a whole number from 1 to 16, not '17'"},
      {"--scale=2x", "dulk: --scale takes a whole number from 1 to 16, not '2x'"},
      {"--scale=", "dulk: --scale takes a whole number from 1 to 16, not ''"},
      {"--scale=2", "dulk: --scale needs --window"},
      {"--window=yes", "dulk: unknown option '--window=yes'"},
      {"-x", "dulk: unknown option '-x'"},
      {"menu", "dulk: unknown option 'menu'"},
      {"--volume", "dulk: --volume takes a value: --volume=0..100"},
      {"--record", "dulk: --record takes a value: --record=FILE.wav"},
      {"--sound", "dulk: --sound takes a value: --sound=auto|sdl|none"},
  };
  for (const Case& c : cases) {
    // Names the argument in a failure; the EXPECT checks let the remaining rows run.
    SCOPED_TRACE(c.arg);
    CommandLine result = parseCommandLine({c.arg});
    EXPECT_EQ(result.action, Action::kError);
    EXPECT_EQ(result.error, c.message);
  }
}

TEST(CommandLine, AValueInTheNextWordIsRefusedAsMissing) {
  // The 50 is not taken as the value, and the error reported is the one for --volume, not an
  // unknown option '50'.
  const CommandLine result = parseCommandLine({"--volume", "50"});
  EXPECT_EQ(result.action, Action::kError);
  EXPECT_EQ(result.error, "dulk: --volume takes a value: --volume=0..100");
}

TEST(CommandLine, ARefusalQuotesAtMost64Characters) {
  const std::string longWord(10000, 'x');
  // The dots come after the 64 kept characters, inside the quotes.
  const std::string shown = "'" + std::string(64, 'x') + "...'";
  EXPECT_EQ(parseCommandLine({longWord}).error, "dulk: unknown option " + shown);
  // The limit counts the value alone: all 64 characters shown come from after the equals sign.
  EXPECT_EQ(parseCommandLine({"--sound=" + longWord}).error,
            "dulk: --sound takes auto, sdl or none, not " + shown);
  EXPECT_EQ(parseCommandLine({"--volume=" + longWord}).error,
            "dulk: --volume takes a whole number from 0 to 100, not " + shown);
}

}  // namespace
}  // namespace dulk
