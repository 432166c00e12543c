// The terminals people have: inside GNU screen (no back-colour-erase) and tmux,
// read back through the bytes they draw with; a Latin-1 locale on a Latin-1
// terminal; the cursor's colour; the refusal of terminals that cannot show the
// screen; and plain text when the output is a file or a pipe.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pty_harness.h"
#include "screens_e2e_support.h"
#include "tests/screen/pc_colour.h"
#include "tests/support/program_under_test.h"

namespace dulk::e2e {
namespace {

namespace fs = std::filesystem;

// A private folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "dulk-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  std::string file(const std::string& name, const std::string& text) const {
    const fs::path p = path_ / name;
    std::ofstream(p) << text;
    return p.string();
  }

 private:
  fs::path path_;
};

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Every cell of the menu as drawn, with a black background everywhere.
void expectTheMenuOnBlack(Session& s) {
  ASSERT_TRUE(waitForMenu(s));
  EXPECT_TRUE(rowsMatch(s, menuScreen(""), 1, kRows));
}

// GNU screen in its default "defbce off", attached on the harness's terminal.
// Its server outlives the client the session starts: it is stopped by the
// process id in its socket's name, also when the test fails.
class GnuScreen {
 public:
  GnuScreen() {
    sockets_ = (dir_.path() / "sockets").string();
    mkdir(sockets_.c_str(), 0700);
    const std::string config =
        dir_.file("screenrc", "startup_message off\ndefbce off\nterm screen\nhardstatus ignore\n");
    session_ = std::make_unique<Session>(
        "/usr/bin/screen",
        std::vector<std::string>{"-c", config, "-S", "dulk", ::dulk::test::programUnderTest(),
                                 "--sound=none"},
        std::vector<std::string>{"SCREENDIR=" + sockets_});
  }
  ~GnuScreen() {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(sockets_, ignored)) {
      const pid_t server = std::atoi(entry.path().filename().c_str());
      if (server > 0) kill(server, SIGKILL);
    }
  }
  Session& session() { return *session_; }

 private:
  TempDir dir_;
  std::string sockets_;
  std::unique_ptr<Session> session_;
};

TEST(GnuScreenTest, TheMenuIsBlackEverywhereWithoutBackColourErase) {
  GnuScreen screen;
  Session& s = screen.session();
  expectTheMenuOnBlack(s);
  // A conversion's screen after a clear, and the scroll-free return to the menu.
  select(s, "6");
  ASSERT_TRUE(s.waitForText("km.? "));
  answerAt(s, 21, unitPrompt("km."), "100");
  ASSERT_TRUE(s.waitForText("Press enter to return to menu."));
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) ASSERT_EQ(s.cell(r, c).bg, 0) << r << "," << c;
  }
  s.type("\r");
  expectTheMenuOnBlack(s);
  select(s, "-1");
  EXPECT_EQ(s.waitForExit(), ExitStatus::exited(0));
}

// tmux on the harness's terminal, with its own server socket, stopped at the end.
class Tmux {
 public:
  Tmux() {
    const std::string config = dir_.file("tmux.conf", "set -g status off\n");
    session_ = std::make_unique<Session>(
        "/usr/bin/tmux",
        std::vector<std::string>{"-L", "dulk", "-f", config, "new-session",
                                 quoted(::dulk::test::programUnderTest()) + " --sound=none"},
        std::vector<std::string>{"TMUX_TMPDIR=" + dir_.path().string()});
  }
  ~Tmux() {
    const std::string stop =
        "TMUX_TMPDIR=" + quoted(dir_.path().string()) + " tmux -L dulk kill-server >/dev/null 2>&1";
    [[maybe_unused]] int status = std::system(stop.c_str());
  }
  Session& session() { return *session_; }

 private:
  TempDir dir_;
  std::unique_ptr<Session> session_;
};

TEST(TmuxTest, TheMenuIsBlackEverywhere) {
  Tmux tmux;
  Session& s = tmux.session();
  expectTheMenuOnBlack(s);
  select(s, "-1");
  EXPECT_EQ(s.waitForExit(), ExitStatus::exited(0));
}

// A Latin-1 locale made for the test, on a terminal that takes Latin-1.
class Latin1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string command = "localedef -i en_US -f ISO-8859-1 " +
                                quoted((dir_.path() / "en_US.ISO-8859-1").string()) +
                                " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    s_ = std::make_unique<Session>(
        std::vector<std::string>{"--sound=none"},
        std::vector<std::string>{"LOCPATH=" + dir_.path().string(), "LANG=en_US.ISO-8859-1",
                                 "LC_ALL=en_US.ISO-8859-1"},
        TerminalCharset::kLatin1);
    ASSERT_TRUE(waitForMenu(*s_));
  }
  TempDir dir_;
  std::unique_ptr<Session> s_;
};

TEST_F(Latin1Test, TypedCharactersAndBackspaceKeepTheColumns) {
  const std::string prompt = menuPrompt();
  struct Case {
    const char* name;
    std::string keys;
    std::string row;  // what row 19 reads behind the prompt, as UTF-8
    int column;       // where the cursor stands
  };
  // Ctrl-C's glyph, the heart, is not in Latin-1: one stand-in in one cell.
  const Case cases[] = {
      {"the heart and e-acute", "\x03\xe9", "?\xc3\xa9", 49},
      {"one Backspace", "\x7f", "?", 48},
      {"e-acute again", "\xe9", "?\xc3\xa9", 49},
      {"three Backspaces leave nothing", "\x7f\x7f\x7f", "", 47},
      {"then 10", "10", "10", 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_->type(c.keys);
    ASSERT_TRUE(s_->waitUntil(
        [&] {
          const auto trimmed = [](const std::string& t) {
            return t.substr(0, t.find_last_not_of(' ') + 1);
          };
          return trimmed(s_->row(19)) == trimmed(prompt + c.row) &&
                 s_->cursor() == CursorPos{19, c.column};
        },
        "the line to read \"" + c.row + "\""));
  }
  EXPECT_EQ(s_->output().find("\xe2\x99\xa5"), std::string::npos) << "a UTF-8 heart";
  EXPECT_NE(s_->output().find('\xe9'), std::string::npos) << "the Latin-1 e-acute";
  // The line the grid holds is what is read: 10, the farewell.
  s_->type("\r");
  EXPECT_TRUE(s_->waitForText("FARE THEE WELL!!"));
  EXPECT_TRUE(endsCleanly(*s_));
}

// On a terminal that takes it (xterm here), the cursor has the colour of the
// cell under it, and every ending gives the terminal's own colour back: the
// colour the terminal reported when asked at the start, or else OSC 112.
TEST(CursorColourTest, SetWhileRunningAndGivenBackAtEveryEnding) {
  const std::string set = "\x1b]12;#";
  const std::string query = "\x1b]12;?";
  const std::string reset = "\x1b]112\x07";
  const std::string own = "rgb:1234/5678/9abc";
  const std::string setOwn = "\x1b]12;" + own + "\x07";
  for (const bool answered : {false, true}) {
    for (const bool bySignal : {false, true}) {
      SCOPED_TRACE(std::string(answered ? "answered" : "not answered") +
                   (bySignal ? ", SIGTERM" : ", a negative selection"));
      Session s({"--sound=none"});
      if (answered) s.answerCursorColor(own);
      ASSERT_TRUE(waitForMenu(s));
      // Asked once, before anything was drawn.
      EXPECT_EQ(s.output().find(query), 0u);
      EXPECT_EQ(s.output().find(query, 1), std::string::npos);
      // The cursor stands on a blank the clear left in light grey.
      EXPECT_NE(s.output().find(set + "AAAAAA\x07"), std::string::npos);
      if (bySignal) {
        ASSERT_EQ(kill(s.pid(), SIGTERM), 0);
        EXPECT_EQ(s.waitForExit(), (ExitStatus{true, true, SIGTERM}));
      } else {
        select(s, "-1");
        EXPECT_EQ(s.waitForExit(), ExitStatus::exited(0));
      }
      const std::string& out = s.output();
      const std::string& givenBack = answered ? setOwn : reset;
      ASSERT_NE(out.rfind(givenBack), std::string::npos) << "not given back";
      EXPECT_LT(out.rfind(set), out.rfind(givenBack)) << "set again after it was given back";
      if (answered) {
        EXPECT_EQ(out.find(reset), std::string::npos) << "OSC 112 despite the answer";
      }
      // Nothing of the answers reached the screen as typed text.
      EXPECT_TRUE(rowsMatch(s, menuScreen(bySignal ? "" : "-1"), 1, 19));
      EXPECT_TRUE(s.terminalRestored());
    }
  }
}

// rxvt ignores OSC 112: there the cursor is coloured only when the terminal
// reported its own colour, which then comes back at the end.
TEST(CursorColourTest, AnRxvtThatGivesNoColourKeepsItsOwn) {
  for (const bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "answered" : "not answered");
    Session s({"--sound=none"}, {"TERM=rxvt-unicode"});
    if (answered) s.answerCursorColor("rgb:0000/ffff/0000");
    ASSERT_TRUE(waitForMenu(s));
    select(s, "-1");
    EXPECT_EQ(s.waitForExit(), ExitStatus::exited(0));
    const std::string& out = s.output();
    EXPECT_EQ(out.find("\x1b]12;?"), 0u) << "not asked";
    EXPECT_EQ(out.find("\x1b]112"), std::string::npos);
    if (answered) {
      EXPECT_NE(out.find("\x1b]12;#AAAAAA\x07"), std::string::npos);
      EXPECT_NE(out.rfind("\x1b]12;rgb:0000/ffff/0000\x07"), std::string::npos);
    } else {
      EXPECT_EQ(out.find("\x1b]12;#"), std::string::npos) << "coloured with no way back";
    }
    EXPECT_TRUE(s.terminalRestored());
  }
}

// Where the terminal says it has 24-bit colour, or when asked, the cells carry
// the sixteen colours' RGB values; --colours=terminal keeps palette indices.
TEST(ExactColoursTest, TheMenuInTheDisplaysColours) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool exact;
  } cases[] = {
      {"COLORTERM=truecolor", {}, {"COLORTERM=truecolor"}, true},
      {"COLORTERM=24bit", {}, {"COLORTERM=24bit"}, true},
      {"--colours=exact", {"--colours=exact"}, {}, true},
      {"--colours=terminal despite COLORTERM",
       {"--colours=terminal"},
       {"COLORTERM=truecolor"},
       false},
  };
  const ExpectedScreen menu = menuScreen("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--sound=none"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Session s(args, c.env);
    ASSERT_TRUE(waitForMenu(s));
    if (!c.exact) {
      EXPECT_TRUE(rowsMatch(s, menu, 1, 19));
    } else {
      int faults = 0;
      for (int r = 1; r <= 19 && faults < 5; ++r) {
        for (int col = 1; col <= kCols && faults < 5; ++col) {
          const Cell cell = s.cell(r, col);
          const char want = menu.text[r - 1][col - 1];
          const bool blank = want == ' ';
          const int wantFg = test::pcRgb(menu.fg[r - 1][col - 1]);
          const bool bad = cell.glyph != std::string(1, want) || cell.bg != kRgbColor ||
                           cell.bgRgb != 0x000000 || cell.blink ||
                           (!blank && (cell.fg != kRgbColor || cell.fgRgb != wantFg));
          if (!bad) continue;
          ++faults;
          ADD_FAILURE() << "row " << r << " column " << col << ": \"" << cell.glyph << "\" fg "
                        << std::hex << cell.fgRgb << " bg " << cell.bgRgb << ", want \"" << want
                        << "\" fg " << wantFg << " on 000000";
        }
      }
    }
    select(s, "-1");
    EXPECT_TRUE(endsCleanly(s));
  }
}

TEST(TerminalRefusalTest, EndsWithStatus2AndOneLineBeforeAnythingIsDrawn) {
  const std::string how =
      ": run it in a colour terminal such as xterm, with TERM set to match "
      "(e.g. TERM=xterm-256color), or with keys from a pipe and output to a file";
  const std::string longTerm = "TERM=" + std::string(10000, 'x');
  const struct {
    std::string env;
    std::string message;
  } cases[] = {
      {"TERM=", "TERM is not set" + how},
      {"TERM=dumb", "the terminal TERM=dumb cannot place the cursor" + how},
      {"TERM=vt100", "the terminal TERM=vt100 has no colours (fewer than 8)" + how},
      {"TERM=no-such-terminal", "no terminfo entry for TERM=no-such-terminal" + how},
      // A long name is quoted in part: 64 characters and "...".
      {longTerm, "no terminfo entry for TERM=" + std::string(64, 'x') + "..." + how},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    Session s({"--sound=none"}, {c.env});
    EXPECT_EQ(s.waitForExit(), ExitStatus::exited(2));
    EXPECT_EQ(s.output(), "dulk: " + c.message + "\r\n");
    EXPECT_EQ(s.termiosAtExit().differences(), std::vector<std::string>{});
  }
}

// What a piped run writes, read back whole.
std::string runPiped(const std::string& keys, const std::string& env) {
  const std::string command = "printf " + quoted(keys) + " | " + env + " " +
                              quoted(::dulk::test::programUnderTest()) + " --sound=none";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "popen failed";
    return {};
  }
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return output;
}

// The screen as plain text: 25 lines, trailing blanks dropped.
std::string asText(const Session& s) {
  std::string out;
  for (const std::string& row : s.screen()) {
    const size_t end = row.find_last_not_of(' ');
    out += (end == std::string::npos ? std::string() : row.substr(0, end + 1)) + "\n";
  }
  return out;
}

TEST(PlainOutputTest, APipedRunWritesEachScreenAsTextRowForRow) {
  // The same keys on a terminal: the screens as they stand before each clear.
  std::string screens;
  {
    Session s({"--sound=none"});
    ASSERT_TRUE(waitForMenu(s));
    select(s, "6");
    ASSERT_TRUE(s.waitForText("km.? "));
    s.type("100");
    ASSERT_TRUE(s.waitForText("km.? 100"));
    screens += asText(s);
    s.type("\r");
    ASSERT_TRUE(s.waitForText("Press enter to return to menu."));
    screens += asText(s);
    s.type("\r");
    ASSERT_TRUE(waitForMenu(s));
    select(s, "-1");
    ASSERT_EQ(s.waitForExit(), ExitStatus::exited(0));
    screens += asText(s);
  }
  // Whatever TERM says: no terminal is involved.
  for (const char* env : {"LANG=C.UTF-8 TERM=dumb", "LANG=C.UTF-8 TERM="}) {
    SCOPED_TRACE(env);
    const std::string output = runPiped("6\\r100\\r\\r-1\\r", env);
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << "an escape sequence";
    EXPECT_EQ(output, screens);
  }
}

}  // namespace
}  // namespace dulk::e2e
