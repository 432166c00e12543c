// The native program as the browser tests compare the page with: the same
// converter, keys through the same key decoder, its terminal output drawn by
// libvterm, its sound clock in virtual time (the program always as far ahead
// as it can be, as it is when its keys are typed ahead).
//
//   web_reference screens   stdin: one line per step, the step's keys in hex;
//                           stdout: one JSON line per settled screen (the first
//                           before any key), the last with "ended" when the
//                           program ended. The input ends where the lines do.
//   web_reference frames N  as screens, but each settled screen is the text
//                           mode's frame (720 x 400 RGBA, in base64) of the
//                           grid, its cursor shown, in the blink phases of
//                           display frame N.
//   web_reference sound     stdin: one line, all keys in hex; stdout: the speaker
//                           changes as JSON, once the program has ended.
//   web_reference render RATE VOLUME COUNT
//                           stdin: "join SAMPLE UNIT" and "change UNIT DIVISOR"
//                           lines, in order: where a stream at that rate took
//                           the timeline (its sample index, counted on the
//                           stream, and the unit it began at) and the speaker's
//                           changes. stdout: the stream's samples (float32) from
//                           the first join's up to sample COUNT, each join
//                           rendered afresh from its unit with the speaker as
//                           the changes before that unit left it.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "console/console.h"
#include "console/key_decoder.h"
#include "console/key_reader.h"
#include "console/terminal_mirror.h"
#include "console/text_grid.h"
#include "console/text_mode_renderer.h"
#include "sound/speaker_track.h"
#include "sound/square_wave.h"
#include "sound/volume.h"
#include "tests/screen/vterm_screen.h"
#include "tests/sound/virtual_clock.h"
#include "tests/sound/virtual_sound.h"

namespace dulk {
namespace {

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

std::string screenJson(const test::VtermScreen& term, bool ended) {
  std::string out = "{\"cells\":[";
  for (int r = 1; r <= TextGrid::kRows; ++r) {
    for (int c = 1; c <= TextGrid::kCols; ++c) {
      const test::EmulatedCell cell = term.cell(r, c);
      if (r > 1 || c > 1) out += ',';
      out += "[" + jsonString(utf8(cell.ch == 0 ? U' ' : cell.ch)) + "," + std::to_string(cell.fg) +
             "," + std::to_string(cell.bg) + "," + (cell.blink ? "1" : "0") + "]";
    }
  }
  out += "],\"cursor\":[" + std::to_string(term.cursorRow()) + "," +
         std::to_string(term.cursorCol()) +
         "],\"cursorVisible\":" + (term.cursorVisible() ? "true" : "false") +
         ",\"ended\":" + (ended ? "true" : "false") + "}";
  return out;
}

std::string base64(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = (uint32_t{bytes[i]} << 16) |
                       (i + 1 < bytes.size() ? uint32_t{bytes[i + 1]} << 8 : 0) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// What a settled screen is written out as: the terminal's cells as JSON, or
// the grid's text mode frame.
struct ScreenWriter {
  const test::VtermScreen& term;
  const TextGrid* grid = nullptr;  // frames only
  std::optional<uint32_t> frame;   // frames: the display frame number

  std::string operator()(bool ended) const {
    if (!frame) return screenJson(term, ended);
    std::vector<uint8_t> rgba(kTextModeFrameBytes);
    const TextModeCursor cursor{grid->row(), grid->pendingWrap() ? TextGrid::kCols : grid->col(),
                                true};
    renderTextMode(*grid, cursor, textModePhaseAt(*frame), rgba);
    return base64(rgba);
  }
};

// Keys a step at a time. The program has settled when it asks for a key with
// every byte of the step decoded (a lone Escape given by the timeout, as no more
// bytes come within it); then the screen is written out and the next step read.
class ScriptedInput final : public InputSource, private KeyReader::Bytes {
 public:
  ScriptedInput(const ScreenWriter& writer, bool printSteps)
      : writer_(writer), printSteps_(printSteps) {}

  InputEvent next() override { return reader_.next(*this); }
  bool blocked() const { return blocked_; }

 private:
  // No byte comes within the Escape timeout: the step's bytes are all there is.
  Wait wait(KeyDecoder& decoder, int timeoutMs) override {
    if (timeoutMs >= 0) return Wait::kTimedOut;
    if (printSteps_) std::cout << writer_(false) << std::endl;
    std::string line;
    if (!std::getline(std::cin, line)) {
      blocked_ = true;
      return Wait::kEnded;
    }
    for (char c : fromHex(line)) decoder.feed(static_cast<uint8_t>(c));
    return Wait::kFed;
  }

  const ScreenWriter& writer_;
  bool printSteps_;
  KeyReader reader_{40, KeyDecoder::Timing::kTimed};
  bool blocked_ = false;
};

int runProgram(bool screens, std::optional<uint32_t> frame) {
  test::VirtualClock clock;
  test::VirtualSound sound(clock.clock);
  test::VtermScreen term(TextGrid::kRows, TextGrid::kCols);
  TextGrid grid;
  const ScreenWriter writer{term, &grid, frame};
  ScriptedInput input(writer, screens);
  bool ended = false;
  clock.runProgram([&] {
    TerminalMirror mirror(term);
    mirror.resize(TextGrid::kRows, TextGrid::kCols);
    Console console(grid, mirror, input);
    runConverter(console, sound);
    term.write(mirror.finalSequence(grid));
    ended = !input.blocked();
  });
  if (screens) {
    if (ended) std::cout << writer(true) << std::endl;
    return 0;
  }
  std::string out = "{\"ended\":" + std::string(ended ? "true" : "false") + ",\"changes\":[";
  bool first = true;
  for (const test::SpeakerChange& c : clock.driver.changes) {
    if (!first) out += ',';
    first = false;
    out += "[" + std::to_string(c.unit) + "," + std::to_string(c.divisor) + "]";
  }
  std::cout << out << "]}" << std::endl;
  return 0;
}

struct Join {
  uint64_t sample = 0;
  uint64_t unit = 0;
};

int render(uint32_t rate, int volume, uint64_t count) {
  std::vector<Join> joins;
  std::vector<SpeakerEvent> changes;
  std::string kind;
  uint64_t a = 0;
  uint64_t b = 0;
  while (std::cin >> kind >> a >> b) {
    if (kind == "join") {
      joins.push_back({a, b});
    } else if (kind == "change") {
      changes.push_back({a, static_cast<uint16_t>(b)});
    } else {
      std::fprintf(stderr, "web_reference render: bad line \"%s\"\n", kind.c_str());
      return 2;
    }
  }
  if (joins.empty() || joins.front().sample > count) {
    std::fprintf(stderr, "web_reference render: no join within the %llu samples\n",
                 static_cast<unsigned long long>(count));
    return 2;
  }
  const BlepTable table(rate);
  const float amplitude = volumeAmplitude(volume);
  std::vector<float> samples;
  for (size_t j = 0; j < joins.size(); ++j) {
    const uint64_t end = j + 1 < joins.size() ? std::min(joins[j + 1].sample, count) : count;
    if (end < joins[j].sample) {
      std::fprintf(stderr, "web_reference render: the joins are out of order\n");
      return 2;
    }
    const uint64_t unit = joins[j].unit;
    uint16_t speaker = 0;
    for (const SpeakerEvent& c : changes) {
      if (c.unit < unit) speaker = c.divisor;
    }
    SpeakerTrack track(table, amplitude, size_t{1} << 17);
    track.restart(unit, speaker);
    for (const SpeakerEvent& c : changes) {
      if (c.unit >= unit) track.speakerChanged(c.unit, c.divisor);
    }
    if (track.overflowed()) {
      std::fprintf(stderr, "web_reference render: too many changes\n");
      return 2;
    }
    const size_t from = samples.size();
    samples.resize(from + (end - joins[j].sample));
    track.render(samples.data() + from, samples.size() - from);
  }
  std::fwrite(samples.data(), sizeof(float), samples.size(), stdout);
  return 0;
}

}  // namespace
}  // namespace dulk

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "screens" || mode == "sound") return dulk::runProgram(mode == "screens", {});
  if (mode == "frames" && argc == 3) {
    return dulk::runProgram(true, static_cast<uint32_t>(std::stoul(argv[2])));
  }
  if (mode == "render" && argc == 5) {
    return dulk::render(static_cast<uint32_t>(std::stoul(argv[2])), std::stoi(argv[3]),
                        std::stoull(argv[4]));
  }
  std::fprintf(stderr, "usage: web_reference screens|frames N|sound|render RATE VOLUME COUNT\n");
  return 2;
}
