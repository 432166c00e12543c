// dulk in a browser tab: the program's main thread runs in a Web Worker. It
// hands the page the shared block, waits for the page's start step (a click or
// a key, which is also what lets the page's audio start), then runs the
// converter on the page's terminal and speaker. The page turns its query
// parameters into the command line (?volume=N is --volume=N). After an ending
// the page's next start step runs the converter again.
#include <emscripten/em_asm.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/paced_screen.h"
#include "app/program.h"
#include "console/console.h"
#include "console/text_grid.h"
#include "sound/volume.h"
#include "web/shared_block.h"
#include "web/web_audio_driver.h"
#include "web/web_screen.h"
#include "web/web_sound.h"
#include "web/web_terminal.h"

namespace {

using dulk::web::Field;
using dulk::web::SharedBlock;
using dulk::web::State;

// Tells the page where the channels lie.
void attach(SharedBlock& shared) {
  const std::string names(dulk::web::kFieldNames);
  const dulk::web::PageScreen& page = shared.page;
  MAIN_THREAD_EM_ASM(
      {
        Module["dulkPageLayout"] = ({
          frame : $0,
          cells : $1,
          cursorRow : $2,
          cursorCol : $3,
          cursorShown : $4,
          textBytes : $5,
          text : $6
        });
      },
      page.frame, page.cells, &page.cursorRow, &page.cursorCol, &page.cursorShown, &page.textBytes,
      page.text);
  MAIN_THREAD_EM_ASM(
      {
        Module["dulkAttach"]({
          control : $0,
          block : $1,
          input : $2,
          inputSize : $3,
          audio : $4,
          audioSize : $5,
          audioAhead : $6,
          log : $7,
          logEntries : $8,
          fields : UTF8ToString($9).split(","),
          joins : $10,
          joinEntries : $11,
          page : Module["dulkPageLayout"]
        });
      },
      shared.control, &shared, shared.in.data, shared.in.kSize, shared.audio.data,
      shared.audio.kSize, dulk::web::WebAudioDriver::kAhead, shared.log, dulk::web::kLogEntries,
      names.c_str(), shared.joins, dulk::web::kJoinEntries);
}

// A fault of the page's address, shown by the page instead of the screen.
void refuse(const std::string& why) {
  MAIN_THREAD_EM_ASM({ Module["dulkRefuse"](UTF8ToString($0)); }, why.c_str());
}

// The command line's error in the page's terms: its settings are the address's
// query parameters (?volume=N), not options.
std::string pageSetting(std::string error) {
  for (size_t at = error.find("--volume"); at != std::string::npos;
       at = error.find("--volume", at)) {
    error.replace(at, 8, "?volume=");
  }
  return error;
}

void setState(SharedBlock& shared, State state) {
  shared.store(dulk::web::kState, static_cast<int32_t>(state));
  shared.wake(dulk::web::kState);
}

// Everything after the start step; returns when the program has ended.
void run(SharedBlock& shared, const dulk::SoundOptions& options, dulk::web::WebTerminal& terminal) {
  const float amplitude = dulk::volumeAmplitude(options.volume);
  const auto rate = static_cast<uint32_t>(shared.load(dulk::web::kSampleRate));
  std::unique_ptr<dulk::SoundSystem> sound = dulk::web::openWebSound(shared, rate, amplitude);
  dulk::TextGrid grid;
  dulk::web::WebScreen screen(shared);
  // The page keeps with the sound heard, as the terminal does.
  std::optional<dulk::PacedScreen> paced(std::in_place, screen, terminal, *sound);
  dulk::Console console(grid, screen, *paced);
  try {
    dulk::runConverter(console, *sound);
    sound->catchUp();
    paced.reset();
  } catch (const std::exception& e) {
    paced.reset();
    // Below the last screen, as a terminal shows it after the program.
    grid.setAttribute(0x07);
    grid.newLine();
    grid.writeText(std::string("dulk: internal error: ") + e.what());
    dulk::web::publishScreen(shared, grid, true);
    return;
  }
  sound->close();
}

// The page's start step, in the text mode like the rest: the prompt in the
// middle of a blank screen, no cursor.
void showStartStep(SharedBlock& shared) {
  constexpr std::string_view kPrompt = "Click or tap, or press a key, to start";
  dulk::TextGrid grid;
  grid.placeCursor(12, (dulk::TextGrid::kCols - static_cast<int>(kPrompt.size())) / 2 + 1);
  grid.setAttribute(0x0F);
  grid.writeText(kPrompt);
  dulk::web::publishScreen(shared, grid, false);
}

}  // namespace

int main(int argc, char** argv) {
  // The page reads the block for as long as it shows the program, also after
  // the program has ended, so it is never freed.
  auto* shared = new SharedBlock{};
  attach(*shared);
  dulk::web::WebTerminal terminal(*shared);

  std::vector<std::string> args(argv + 1, argv + argc);
  dulk::CommandLine command = dulk::parseCommandLine(args);
  if (command.action != dulk::CommandLine::Action::kRun || !command.sound.recordPath.empty() ||
      command.sound.backend != dulk::SoundBackend::kAuto) {
    // The page passes only --volume; anything else is a fault of the page's address.
    refuse(command.action == dulk::CommandLine::Action::kError
               ? pageSetting(command.error)
               : "dulk: the page takes only ?volume=0..100");
    setState(*shared, State::kEnded);
    return 0;
  }

  // Each start step (the first, and each one after an ending) starts the
  // converter afresh; the page counts them in kStarted.
  showStartStep(*shared);
  setState(*shared, State::kWaitingForStart);
  for (int32_t run = 1;; ++run) {
    while (shared->load(dulk::web::kStarted) < run) {
      shared->waitWhile(dulk::web::kStarted, shared->load(dulk::web::kStarted));
    }
    setState(*shared, State::kRunning);
    ::run(*shared, command.sound, terminal);
    setState(*shared, State::kEnded);
  }
}
