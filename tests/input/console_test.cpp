// The console facade: every operation reaches the terminal before it returns,
// and inputNumber's order of prompt, line editor, newLine and number reader.
#include "console/console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "console/terminal_mirror.h"
#include "console/text_grid.h"

namespace dulk {
namespace {

// Stands in for the terminal: bytes pile up in one string and are never dropped, so an earlier
// state of the output is a prefix of a later one and the tests can cut out what was added between
// two moments.
class StringSink : public ByteSink {
 public:
  void write(std::string_view bytes) override {
    bytes_.append(bytes);
    ++writes_;
  }
  // This is a live view that grows with later writes; a test that compares before and after has to
  // copy it.
  const std::string& bytes() const { return bytes_; }
  int writes() const { return writes_; }

 private:
  std::string bytes_;
  int writes_ = 0;
};

// Hands out scripted events and notes what had been written to the terminal
// each time it was asked for the next one; kEnd once the script is used up.
class ScriptedInput : public InputSource {
 public:
  // Keeps a reference, so the sink must be constructed before this object and outlive it.
  explicit ScriptedInput(const StringSink& sink) : sink_(sink) {}
  void keys(std::string_view text) {
    // The cast keeps bytes from 128 up positive; where char is signed they would otherwise become
    // negative key codes.
    for (char c : text) key(static_cast<uint8_t>(c));
  }
  void key(KeyCode code) {
    InputEvent e;
    e.kind = InputEvent::Kind::kKey;
    e.key = code;
    events_.push_back(e);
  }
  void resize(int rows, int cols) {
    InputEvent e;
    e.kind = InputEvent::Kind::kResize;
    e.rows = rows;
    e.cols = cols;
    events_.push_back(e);
  }
  InputEvent next() override {
    // Noted before the check for an empty script, so the request that is answered with the end of
    // input gets its entry too.
    writtenBefore_.push_back(sink_.bytes());
    if (events_.empty()) return InputEvent{};
    InputEvent e = events_.front();
    events_.pop_front();
    return e;
  }
  // The terminal output as it stood when event i was asked for.
  const std::vector<std::string>& writtenBefore() const { return writtenBefore_; }

 private:
  const StringSink& sink_;
  std::deque<InputEvent> events_;
  std::vector<std::string> writtenBefore_;
};

std::string rowTrimmed(const TextGrid& grid, int row) {
  std::string text;
  for (int col = 1; col <= TextGrid::kCols; ++col)
    text += static_cast<char>(grid.cellAt(row, col).ch);
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

class ConsoleTest : public ::testing::Test {
 protected:
  // Declaration order matters: the mirror and the input take the sink, and the console takes the
  // grid, the mirror and the input, so each must exist before its user.
  StringSink sink_;
  TextGrid grid_;
  TerminalMirror mirror_{sink_};
  ScriptedInput input_{sink_};
  Console console_{grid_, mirror_, input_};
};

TEST_F(ConsoleTest, EveryScreenOperationReachesTheTerminal) {
  struct Step {
    const char* name;
    void (*run)(Console&);
  };
  // The steps build on one another, and the checks at the end depend on their order: "Dulk" fills
  // columns 1-4, the x stands in column 5, and after the new line the t is in column 22, "Error"
  // in 23-27 and the y in 28.
  const Step steps[] = {
      {"clearScreen", [](Console& c) { c.clearScreen(); }},
      {"printString", [](Console& c) { c.printString("Dulk"); }},
      {"setColor then text",
       [](Console& c) {
         // A failed assertion returns from this lambda only; the loop then goes on to compare the
         // sizes.
         ASSERT_TRUE(c.setColor(14));
         c.printString("x");
       }},
      {"printNumber", [](Console& c) { ASSERT_TRUE(c.printNumber(1.5f)); }},
      {"newLine", [](Console& c) { c.newLine(); }},
      {"tabTo",
       [](Console& c) {
         c.tabTo(22);
         c.printString("t");
       }},
      {"writeText", [](Console& c) { c.writeText("Error"); }},
      {"setAttribute then text",
       [](Console& c) {
         c.setAttribute(0x07);
         c.writeText("y");
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Measured around each single step, so an operation that left its output for a later one to
    // send would fail under its own name.
    const size_t before = sink_.bytes().size();
    step.run(console_);
    EXPECT_GT(sink_.bytes().size(), before);
  }
  EXPECT_EQ(rowTrimmed(grid_, 1), "Dulkx 1.5");
  EXPECT_EQ(rowTrimmed(grid_, 2), std::string(21, ' ') + "tErrory");
  EXPECT_EQ(grid_.cellAt(1, 5).attr, 0x0e);
  EXPECT_EQ(grid_.cellAt(2, 28).attr, 0x07);
}

TEST_F(ConsoleTest, SetColorRefusesCodesOutOfRange) {
  // 32 is the first code above the highest accepted one, 31. The attribute is checked after each
  // refusal, so a code that is refused but still changes the color is caught.
  for (int16_t code : {int16_t{-1}, int16_t{32}, int16_t{1000}}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(console_.setColor(code));
    EXPECT_EQ(grid_.attribute(), 0x07);
  }
  EXPECT_TRUE(console_.setColor(31));
  // 31 is 16 + 15: the 15 appears in the low four bits and the 16 as the top bit, 0x80.
  EXPECT_EQ(grid_.attribute(), 0x8f);
}

TEST_F(ConsoleTest, PrintNumberRefusesNonFiniteValues) {
  console_.clearScreen();
  const std::string before = sink_.bytes();
  EXPECT_FALSE(console_.printNumber(INFINITY));
  EXPECT_FALSE(console_.printNumber(NAN));
  // A refused number leaves no trace: no byte is sent and the cursor stays in column 1.
  EXPECT_EQ(sink_.bytes(), before);
  EXPECT_EQ(grid_.col(), 1);
}

TEST_F(ConsoleTest, PrintNumberFollowsTheLineFitRule) {
  console_.clearScreen();
  console_.tabTo(78);
  ASSERT_TRUE(console_.printNumber(-12.25f));  // "-12.25 " does not fit in 78..80
  EXPECT_EQ(rowTrimmed(grid_, 1), "");
  EXPECT_EQ(rowTrimmed(grid_, 2), "-12.25");
  // The text has seven characters with its trailing blank, so from column 1 the cursor ends in
  // column 8.
  EXPECT_EQ(grid_.col(), 8);
}

TEST_F(ConsoleTest, QuestionPromptLeavesTheCursorBehindTheAnswer) {
  console_.clearScreen();
  console_.tabTo(10);
  input_.keys("7\r");
  const std::optional<Extended> value = console_.inputNumber("Selection", PromptKind::kQuestion);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, Extended(7));
  EXPECT_EQ(rowTrimmed(grid_, 1), std::string(9, ' ') + "Selection? 7");
  EXPECT_EQ(grid_.row(), 1);
  // "Selection? " takes columns 10-20 and the 7 column 21. Enter adds no new line after a question
  // prompt, so the row stays 1.
  EXPECT_EQ(grid_.col(), 22);
}

TEST_F(ConsoleTest, PlainPromptEndsTheLineAfterEnter) {
  console_.clearScreen();
  input_.keys("\r");
  const std::optional<Extended> value = console_.inputNumber("Press enter", PromptKind::kPlain);
  ASSERT_TRUE(value.has_value());
  // Enter on an empty line reads as zero, not as missing input; nullopt is what the end of input
  // gives.
  EXPECT_EQ(*value, Extended(0));
  EXPECT_FALSE(value->negative());
  EXPECT_EQ(rowTrimmed(grid_, 1), "Press enter");
  EXPECT_EQ(grid_.row(), 2);
  EXPECT_EQ(grid_.col(), 1);
}

TEST_F(ConsoleTest, PromptIgnoresTheLineFitRuleAndWraps) {
  console_.clearScreen();
  console_.tabTo(75);
  input_.keys("1\r");
  ASSERT_TRUE(console_.inputNumber("Quantity", PromptKind::kQuestion).has_value());
  // Columns 75-80 hold six characters, so the prompt is split after "Quanti", where a number would
  // have moved to the next row whole.
  EXPECT_EQ(rowTrimmed(grid_, 1), std::string(74, ' ') + "Quanti");
  EXPECT_EQ(rowTrimmed(grid_, 2), "ty? 1");
}

TEST_F(ConsoleTest, EditingKeysAndTheNumberRead) {
  console_.clearScreen();
  // Escape drops the 99. Of 12, code 0, 3 and x, Left then erases the x and Backspace the 3, so
  // with the 5 the line is 12, code 0, 5, and the number read is 12.
  input_.keys("99");
  input_.key(kKeyEscape);
  input_.keys("12");
  input_.key(0);  // a function key: code 0 ends the number
  input_.keys("3x");
  input_.key(kKeyLeft);
  input_.key(kKeyBackspace);
  input_.keys("5\r");
  const std::optional<Extended> value = console_.inputNumber("Q", PromptKind::kQuestion);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, Extended(12));
  // The length 7 is needed because the text contains a zero byte, and the literal is split because
  // \05 would be read as one octal escape.
  EXPECT_EQ(rowTrimmed(grid_, 1), std::string("Q? 12\0"
                                              "5",
                                              7));
}

TEST_F(ConsoleTest, EachKeyIsOnTheTerminalBeforeTheNextIsRead) {
  console_.clearScreen();
  input_.keys("4");
  input_.key(kKeyBackspace);
  input_.keys("\r");
  ASSERT_TRUE(console_.inputNumber("N", PromptKind::kQuestion).has_value());
  const std::vector<std::string>& seen = input_.writtenBefore();
  // One request each for the 4, the Backspace and Enter.
  ASSERT_EQ(seen.size(), 3u);
  // The prompt is shown before the first key is awaited, each echo before the next.
  EXPECT_NE(seen[0].find("N? "), std::string::npos);
  EXPECT_GT(seen[1].size(), seen[0].size());
  // The search starts where the earlier output ended, so a 4 sent before the key was read does not
  // count.
  EXPECT_NE(seen[1].find('4', seen[0].size()), std::string::npos);
  EXPECT_GT(seen[2].size(), seen[1].size());
}

TEST_F(ConsoleTest, ResizeWhileEditingRepaints) {
  console_.clearScreen();
  console_.printString("menu");
  input_.keys("5");
  input_.resize(30, 100);
  input_.keys("\r");
  const int writesBefore = sink_.writes();
  ASSERT_TRUE(console_.inputNumber("", PromptKind::kQuestion).has_value());
  const std::vector<std::string>& seen = input_.writtenBefore();
  // The requests are for the 5, the resize and Enter, so what seen[2] has beyond seen[1] was
  // written in answer to the resize.
  ASSERT_EQ(seen.size(), 3u);
  // After the resize the whole screen is drawn again, the text included.
  const std::string repaint = seen[2].substr(seen[1].size());
  EXPECT_NE(repaint.find("menu"), std::string::npos);
  EXPECT_NE(repaint.find('5'), std::string::npos);
  EXPECT_GT(sink_.writes(), writesBefore);
}

TEST_F(ConsoleTest, EndOfInputBeforeEnterGivesNothing) {
  console_.clearScreen();
  input_.keys("42");  // then the script ends: kEnd
  EXPECT_FALSE(console_.inputNumber("Selection", PromptKind::kQuestion).has_value());
  // The typed 42 stays on the screen although no value is returned.
  EXPECT_EQ(rowTrimmed(grid_, 1), "Selection? 42");
}

TEST_F(ConsoleTest, EachInputStartsWithAnEmptyLine) {
  console_.clearScreen();
  input_.keys("8\r");
  ASSERT_EQ(console_.inputNumber("A", PromptKind::kPlain), Extended(8));
  input_.keys("\r");
  // An 8 left over from the first input would be read here instead of 0.
  ASSERT_EQ(console_.inputNumber("B", PromptKind::kPlain), Extended(0));
}

}  // namespace
}  // namespace dulk
