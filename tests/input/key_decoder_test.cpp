// The key decoder: byte sequences in, keys out, with and without timing.
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/invariant.h"

namespace dulk {
namespace {

// Marks undecided bytes inside a list of expected keys. decode() adds it, at most once and as the
// last entry, so the timeout tests can recognise it with back() and remove it before they compare
// real keys. It must differ from every code that takeKey() returns.
constexpr KeyCode kEnd = -1;  // marks where the decoder still waits

// Feeds the bytes, takes every key; kEnd is appended when bytes still wait.
std::vector<KeyCode> decode(KeyDecoder& decoder, const std::string& bytes) {
  std::vector<KeyCode> keys;
  for (char c : bytes) {
    // The cast keeps bytes from 0x80 up positive where char is signed: 0xc3 must arrive as 195,
    // not -61. One byte can release several keys, as Enter inside an unfinished CSI gives 0 and
    // then kKeyEnter, so the queue is drained in a loop after each byte.
    decoder.feed(static_cast<uint8_t>(c));
    while (decoder.hasKey()) keys.push_back(decoder.takeKey());
  }
  // Asked only after the last byte: a wait in the middle of the input leaves no trace in the list.
  if (decoder.waiting()) keys.push_back(kEnd);
  return keys;
}

// One row of a decoding table. The bytes are a std::string so that a row can hold a zero byte;
// keys may end in kEnd when the input stops in the middle of a sequence.
struct Case {
  const char* name;
  std::string bytes;
  std::vector<KeyCode> keys;
};

// Each case gets a new decoder, so bytes left waiting by one row cannot change the next. The
// character set is UTF-8 unless a test passes another.
void runCases(const std::vector<Case>& cases, KeyDecoder::Timing timing,
              const Charset& charset = Charset::utf8()) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder(timing, charset);
    EXPECT_EQ(decode(decoder, c.bytes), c.keys);
  }
}

TEST(KeyDecoder, TakingAKeyThatIsNotThereIsAnInvariantFailure) {
  KeyDecoder decoder;
  EXPECT_THROW(decoder.takeKey(), InvariantFailure);
  decoder.feed('\x1b');
  EXPECT_THROW(decoder.takeKey(), InvariantFailure);  // the Escape still waits
}

TEST(KeyDecoder, PlainBytesAndEditingKeys) {
  // The zero byte is built with a count and a character because the literal "\0" would convert to
  // an empty string and feed nothing.
  runCases(
      {
          {"digits", "12", {'1', '2'}},
          {"Enter is 13", "\r", {kKeyEnter}},
          {"line feed stays 10", "\n", {10}},
          {"Backspace as DEL", "\x7f", {kKeyBackspace}},
          {"Backspace as Ctrl-H", "\b", {kKeyBackspace}},
          {"Ctrl-C is a character", "\x03", {3}},
          {"tab", "\t", {9}},
          {"byte 0", std::string(1, '\0'), {0}},
      },
      KeyDecoder::Timing::kTimed);
}

TEST(KeyDecoder, EscapeSequences) {
  // Literals such as Alt+a are split because a \x escape takes every hex digit that follows, so
  // "\x1ba" would be a single number. In ESC ESC the second Escape settles the first, which comes
  // out as a key, and then waits itself: kKeyEscape, kEnd.
  runCases(
      {
          // Left arrow, normal and application cursor keys
          {"Left CSI", "\x1b[D", {kKeyLeft}},
          {"Left SS3", "\x1bOD", {kKeyLeft}},
          // Other keys: one code 0 each, nothing leaks as typed text
          {"Right", "\x1b[C", {0}},
          {"ctrl-Left", "\x1b[1;5D", {0}},
          {"Left with a parameter", "\x1b[1D", {0}},
          {"Home", "\x1b[1~", {0}},
          {"Delete", "\x1b[3~", {0}},
          {"F5", "\x1b[15~", {0}},
          {"F1 SS3", "\x1bOP", {0}},
          {"Linux F1", "\x1b[[A", {0}},
          {"Linux F5", "\x1b[[E", {0}},
          {"intermediate byte", "\x1b[1 q", {0}},
          {"private parameters", "\x1b[?25h", {0}},
          {"paste start", "\x1b[200~", {0}},
          {"Alt+a",
           "\x1b"
           "a",
           {0}},
          {"Alt+Enter", "\x1b\r", {0}},
          {"keys in a row", "1\x1b[D2\x1b[C3", {'1', kKeyLeft, '2', 0, '3'}},
          // Escape
          {"ESC ESC", "\x1b\x1b", {kKeyEscape, kEnd}},
          {"ESC ESC [D", "\x1b\x1b[D", {kKeyEscape, kKeyLeft}},
          {"lone ESC waits", "\x1b", {kEnd}},
          {"unfinished CSI waits", "\x1b[1;", {kEnd}},
          // Broken sequences end as one 0, the byte is read again
          {"control byte in CSI", "\x1b[1\r", {0, kKeyEnter}},
          {"ESC in CSI", "\x1b[\x1b[D", {0, kKeyLeft}},
          {"parameter after intermediate", "\x1b[ 1x", {0, '1', 'x'}},
          {"control byte after SS3", "\x1bO\x7f", {0, kKeyBackspace}},
      },
      KeyDecoder::Timing::kTimed);
}

TEST(KeyDecoder, Utf8Characters) {
  // A malformed sequence gives one 0 for its lead, and the bytes after it are read afresh. E0 80
  // 80 is overlong, so the lead and both stray continuations give 0, 0, 0, while the well-formed
  // F0 9F 98 80 is one character without a glyph and gives a single 0.
  runCases(
      {
          {"e acute", "\xc3\xa9", {0x82}},
          {"heart", "\xe2\x99\xa5", {3}},
          {"eighth note is the glyph of 13", "\xe2\x99\xaa", {13}},
          {"no-break space", "\xc2\xa0", {0xff}},
          {"full block", "\xe2\x96\x88", {0xdb}},
          {"house glyph stays 127", "\xe2\x8c\x82", {0x7f}},
          {"no such glyph", "\xe2\x82\xac", {0}},
          {"four-byte character", "\xf0\x9f\x98\x80", {0}},
          {"incomplete waits", "\xe2\x99", {kEnd}},
          // Invalid bytes
          {"stray continuation", "\x80", {0}},
          {"C0 lead", "\xc0\xaf", {0, 0}},
          {"F5 lead", "\xf5", {0}},
          {"overlong three-byte", "\xe0\x80\x80", {0, 0, 0}},
          {"surrogate", "\xed\xa0\x80", {0, 0, 0}},
          {"beyond U+10FFFF", "\xf4\x90\x80\x80", {0, 0, 0, 0}},
          {"cut short by ASCII",
           "\xe2\x99"
           "5",
           {0, '5'}},
          {"cut short by ESC", "\xc3\x1b[D", {0, kKeyLeft}},
          {"Alt+e acute", "\x1b\xc3\xa9", {0}},
          {"Alt+invalid", "\x1b\xff", {0}},
      },
      KeyDecoder::Timing::kTimed);
}

TEST(KeyDecoder, TimeoutDecidesWhatWaits) {
  // The expected keys cover the whole input: those decoded before the timeout, then those it
  // releases.
  struct TimeoutCase {
    const char* name;
    std::string bytes;
    std::vector<KeyCode> keys;  // after the timeout
  };
  // A CSI cut off by the timeout collapses into one key: ESC [ 1 5 gives a single 0, and the
  // digits do not come back as typed text.
  const TimeoutCase cases[] = {
      {"lone ESC is Escape", "\x1b", {kKeyEscape}},
      {"ESC [ is Alt+[", "\x1b[", {0}},
      {"ESC O is Alt+O", "\x1bO", {0}},
      {"unfinished CSI", "\x1b[15", {0}},
      {"unfinished UTF-8", "\xe2\x99", {0}},
      {"nothing waiting", "5", {'5'}},
  };
  for (const TimeoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    std::vector<KeyCode> keys = decode(decoder, c.bytes);
    if (!keys.empty() && keys.back() == kEnd) keys.pop_back();
    // Called even when nothing waits; the row with "5" shows that this adds no key.
    decoder.timeout();
    while (decoder.hasKey()) keys.push_back(decoder.takeKey());
    EXPECT_EQ(keys, c.keys);
    EXPECT_FALSE(decoder.waiting());
    // Decoding goes on normally after a timeout.
    EXPECT_EQ(decode(decoder, "\x1b[D"), std::vector<KeyCode>{kKeyLeft});
  }
}

// The terminal's answers come between typed keys: they are reports, never keys,
// and the keys around them stay as typed. An OSC string that breaks off was
// typed after all (Alt+] and its characters).
TEST(KeyDecoder, TerminalAnswersAreReportsNotKeys) {
  struct ReportCase {
    const char* name;
    std::string bytes;
    std::vector<KeyCode> keys;  // after the timeout, when something still waits
    std::vector<std::string> reports;
  };
  // A string that breaks off is replayed: ESC ] becomes 0 for Alt+], then its characters follow as
  // keys. The too-long row has kMaxReport + 1 digits, so it expects 0, every one of those digits,
  // and 7 for the BEL that no longer ends a report.
  const ReportCase cases[] = {
      {"cursor colour, BEL", "\x1b]12;rgb:ffff/ffff/ffff\x07", {}, {"12;rgb:ffff/ffff/ffff"}},
      {"cursor colour, ST", "\x1b]12;rgb:00/80/ff\x1b\\", {}, {"12;rgb:00/80/ff"}},
      {"device attributes", "\x1b[?62;22c", {}, {"?62;22c"}},
      {"both, keys around and between",
       "1\x1b]12;#FFFF55\x07"
       "2\x1b[?1;2c\x1b[D",
       {'1', '2', kKeyLeft},
       {"12;#FFFF55", "?1;2c"}},
      {"a key right after ST", "\x1b]12;x\x1b\\\x1b[D", {kKeyLeft}, {"12;x"}},
      {"Alt+] then a letter", "\x1b]a", {0, 'a'}, {}},
      {"Alt+] alone, timed out", "\x1b]", {0}, {}},
      {"Alt+] then digits, timed out", "\x1b]12", {0, '1', '2'}, {}},
      {"broken off by Enter", "\x1b]1x\r", {0, '1', 'x', kKeyEnter}, {}},
      {"broken off by ESC [ D", "\x1b]1x\x1b[D", {0, '1', 'x', kKeyLeft}, {}},
      {"ESC at the end, timed out", "\x1b]1x\x1b", {0, '1', 'x', kKeyEscape}, {}},
      {"too long",
       "\x1b]" + std::string(KeyDecoder::kMaxReport + 1, '1') + "\x07",
       [] {
         std::vector<KeyCode> keys = {0};
         keys.insert(keys.end(), KeyDecoder::kMaxReport + 1, '1');
         keys.push_back(7);
         return keys;
       }(),
       {}},
      {"other private CSI is a key", "\x1b[?25h", {0}, {}},
      {"CSI c without ? is a key", "\x1b[c", {0}, {}},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    std::vector<KeyCode> keys = decode(decoder, c.bytes);
    // The timeout runs only if bytes still wait, so a finished report has to be complete without
    // it.
    if (!keys.empty() && keys.back() == kEnd) {
      keys.pop_back();
      decoder.timeout();
      while (decoder.hasKey()) keys.push_back(decoder.takeKey());
    }
    EXPECT_EQ(keys, c.keys);
    // Keys and reports are collected separately, so the order is checked within each list but not
    // between them.
    std::vector<std::string> reports;
    while (decoder.hasReport()) reports.push_back(decoder.takeReport());
    EXPECT_EQ(reports, c.reports);
    EXPECT_FALSE(decoder.waiting());
  }
  // Without timing (a pipe), ESC ] is Escape and "]".
  KeyDecoder untimed(KeyDecoder::Timing::kUntimed);
  // With timing, these same bytes would be the report "1"; here each byte comes out as its own
  // key.
  EXPECT_EQ(decode(untimed, "\x1b]1\x07"), (std::vector<KeyCode>{kKeyEscape, ']', '1', 7}));
  EXPECT_FALSE(untimed.hasReport());
  EXPECT_THROW(untimed.takeReport(), InvariantFailure);
}

TEST(KeyDecoder, UntimedStreamTakesEscapeBeforeOtherBytesAsEscape) {
  // ESC followed by Enter is one Alt key with timing but two keys here. ESC [ D and ESC O D are
  // still recognised as whole sequences.
  runCases(
      {
          {"ESC then a digit",
           "\x1b"
           "1",
           {kKeyEscape, '1'}},
          {"ESC then Enter", "\x1b\r", {kKeyEscape, kKeyEnter}},
          {"ESC then UTF-8", "\x1b\xc3\xa9", {kKeyEscape, 0x82}},
          {"sequences are still keys", "\x1b[D\x1bOD\x1b[C", {kKeyLeft, kKeyLeft, 0}},
          {"ESC ESC",
           "\x1b\x1b"
           "5",
           {kKeyEscape, kKeyEscape, '5'}},
      },
      KeyDecoder::Timing::kUntimed);
  KeyDecoder decoder(KeyDecoder::Timing::kUntimed);
  EXPECT_EQ(decode(decoder, "7\x1b"), (std::vector<KeyCode>{'7', kEnd}));
  // An Escape at the very end still waits in this mode too; the end of the input settles it as
  // kKeyEscape.
  decoder.endOfInput();
  ASSERT_TRUE(decoder.hasKey());
  EXPECT_EQ(decoder.takeKey(), kKeyEscape);
  EXPECT_FALSE(decoder.hasKey());
}

// A Latin-1 terminal: each byte is one character; a UTF-8 lead byte is none.
TEST(KeyDecoder, SingleByteCharacterSet) {
  const Charset latin1 = *Charset::fromCodeset("ISO-8859-1");
  // Expected codes are code page 437 positions, not Latin-1 values: byte 0xe9 is é and becomes
  // 0x82, and 0xfc is ü and becomes 0x81.
  const std::vector<Case> cases = {
      {"é and ü", "\xe9\xfc", {0x82, 0x81}},
      {"what was a UTF-8 é is Ã and ©, neither in the code page", "\xc3\xa9", {0, 0}},
      {"a character code page 437 lacks", "\xa4", {0}},
      {"ASCII and keys as before", "1\x7f\x1b[D\r", {'1', kKeyBackspace, kKeyLeft, kKeyEnter}},
  };
  runCases(cases, KeyDecoder::Timing::kTimed, latin1);
  // In Latin-1 the byte 0xe9 is already a whole character, so Alt with é is decided at once and no
  // kEnd follows. In UTF-8 it would be a lead byte.
  runCases({{"Alt with é is one key", "\x1b\xe9", {0}}}, KeyDecoder::Timing::kTimed, latin1);
  runCases({{"ESC then é", "\x1b\xe9", {kKeyEscape, 0x82}}}, KeyDecoder::Timing::kUntimed, latin1);
}

}  // namespace
}  // namespace dulk
