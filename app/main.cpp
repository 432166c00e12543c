// dulk: the fuel-consumption number converter.
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "app/paced_screen.h"
#include "app/program.h"
#include "console/charset.h"
#include "console/console.h"
#include "console/held_output.h"
#include "console/plain_screen.h"
#include "console/sdl_window.h"
#include "console/signal_guard.h"
#include "console/terminal.h"
#include "console/terminal_capabilities.h"
#include "console/terminal_mirror.h"
#include "console/text_grid.h"
#include "console/window_screen.h"
#include "runtime/diagnostics.h"
#include "sound/audio_output.h"
#include "sound/wav_recorder.h"

namespace {

constexpr int kUsageStatus = 2;

// Descriptors 0, 1 and 2 taken before anything else opens a file: one that is
// closed is opened on /dev/null, so that no file or pipe of the program lands on
// it. A closed input then reads as the end of input, a closed output takes all.
void takeStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: fd itself, since those below it are taken.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened == fd) continue;
    constexpr char kNoNull[] = "dulk: cannot open /dev/null for a closed standard descriptor\n";
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kNoNull, sizeof kNoNull - 1);
    std::_Exit(kUsageStatus);
  }
}

// A device thread may still be blocked inside the audio library (a sound server
// that never answers): the process then ends without running the libraries'
// exit handlers, which could wait for it. Our own state is all closed by then.
[[noreturn]] void endProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// How the screen reaches the terminal: the locale's character set and what the
// terminal named by TERM can do.
struct TerminalSetup {
  dulk::Charset charset = dulk::Charset::utf8();
  dulk::MirrorOptions mirror;
  dulk::TerminalCapabilities caps;
};

// The setup, or nullopt with the refusal in *refusal for a terminal that cannot
// show the screen. With keys from a pipe and output to a file or pipe, no
// terminal is involved and TERM does not matter.
std::optional<TerminalSetup> prepareTerminal(dulk::ColorChoice colors, std::string* refusal) {
  TerminalSetup setup;
  std::setlocale(LC_CTYPE, "");
  std::optional<dulk::Charset> charset = dulk::Charset::fromCodeset(nl_langinfo(CODESET));
  if (!charset) charset = dulk::Charset::fromCodeset("ASCII");
  if (charset) setup.charset = *charset;
  if (isatty(STDIN_FILENO) != 1 && isatty(STDOUT_FILENO) != 1) return setup;
  const char* term = std::getenv("TERM");
  const dulk::TerminalCapabilities caps =
      dulk::readTerminalCapabilities(term != nullptr ? term : "");
  *refusal = dulk::terminalRefusal(term, caps);
  if (!refusal->empty()) return std::nullopt;
  setup.caps = caps;
  setup.mirror.backColorErase = caps.backColorErase;
  setup.mirror.cursorColor = caps.cursorColor;
  setup.mirror.exactColors = dulk::drawsExactColors(colors, std::getenv("COLORTERM"), caps);
  setup.mirror.resizeRequest = caps.resizeRequest;
  return setup;
}

int runOnTerminal(dulk::SoundSystem& sound, TerminalSetup setup) {
  dulk::Terminal terminal(STDIN_FILENO, STDOUT_FILENO,
                          dulk::TerminalMirror::restoreSequence(setup.mirror), setup.charset);
  if (setup.mirror.cursorColor) {
    // The colour the cursor has now is the one every ending gives back; where
    // there is no way to give it back, the cursor's colour is left alone.
    setup.mirror.ownCursorColor = terminal.askCursorColor();
    if (!dulk::isSafeCursorColor(setup.mirror.ownCursorColor)) setup.mirror.ownCursorColor.clear();
    setup.mirror.cursorColor = dulk::colorsCursor(setup.caps, setup.mirror.ownCursorColor);
    terminal.setRestoreBytes(dulk::TerminalMirror::restoreSequence(setup.mirror));
  }
  dulk::TextGrid grid;
  // The screen keeps with the sound heard; the endings below write after it.
  dulk::HeldOutput screen(terminal);
  dulk::TerminalMirror mirror(screen, setup.mirror, setup.charset);
  dulk::PlainScreen plain(screen, setup.charset);
  dulk::ScreenOutput& output = terminal.outputIsTerminal()
                                   ? static_cast<dulk::ScreenOutput&>(mirror)
                                   : static_cast<dulk::ScreenOutput&>(plain);
  if (terminal.outputIsTerminal()) mirror.resize(terminal.rows(), terminal.cols());
  std::optional<dulk::PacedScreen> paced(std::in_place, screen, terminal, sound);
  dulk::Console console(grid, output, *paced);
  try {
    dulk::runConverter(console, sound);
    sound.catchUp();
    paced.reset();
  } catch (const dulk::OutputLost& e) {
    // Not one of the program's own endings: whoever reads the screen has gone.
    paced.reset();
    terminal.restore(output.finalSequence(grid));
    const std::string recordingError = sound.close();
    dulk::writeDiagnostic("dulk: " + std::string(e.what()) + "\n");
    if (!recordingError.empty()) dulk::writeDiagnostic(recordingError + "\n");
    return 1;
  } catch (const std::exception& e) {
    paced.reset();
    try {
      screen.release();  // what the screen had when it went wrong
    } catch (const dulk::OutputLost&) {
    }
    terminal.restore(output.finalSequence(grid));
    dulk::writeDiagnostic("\ndulk: internal error: " + std::string(e.what()) + "\n");
    return 1;
  }
  // The last screen goes out as soon as the sound has been heard; closing the
  // device and the recording may take a moment more.
  terminal.restore(output.finalSequence(grid));
  std::string recordingError = sound.close();
  if (!recordingError.empty()) {
    // The converter ended normally, but the recording the user asked for is not complete.
    dulk::writeDiagnostic("\n" + recordingError + "\n");
    return 1;
  }
  return 0;
}

// The screens on a thread of their own, the window on this one (the main
// thread, where the window system's events arrive). The window closes when the
// program ends; closing it is the end of input, as a hang-up is on a terminal.
int runInWindow(dulk::SoundSystem& sound, dulk::SdlWindow& window) {
  dulk::WindowScreen screen(window.waker());
  std::atomic<bool> ended = false;
  std::string internalError;
  const std::function<void()> wake = window.waker();
  std::thread program([&] {
    try {
      // The window keeps with the sound heard, as the terminal does.
      dulk::TextGrid grid;
      dulk::PacedScreen paced(screen, screen, sound);
      dulk::Console console(grid, screen, paced);
      dulk::runConverter(console, sound);
      sound.catchUp();
    } catch (const std::exception& e) {
      internalError = e.what();
    }
    ended = true;
    wake();
  });
  window.run(screen, [&] { return ended.load(); });
  program.join();
  if (!internalError.empty()) {
    dulk::writeDiagnostic("dulk: internal error: " + internalError + "\n");
    return 1;
  }
  const std::string recordingError = sound.close();
  if (!recordingError.empty()) {
    dulk::writeDiagnostic(recordingError + "\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  takeStandardDescriptors();
  // Before any thread starts or SDL is loaded.
  dulk::keepDiagnosticsDescriptor();
  // An ending signal leaves the recording with sizes that match its data.
  dulk::SignalGuard::setEndingHook(dulk::finishRecordingAtSignal);
  std::vector<std::string> args(argv + 1, argv + argc);
  dulk::CommandLine command = dulk::parseCommandLine(args);
  switch (command.action) {
    case dulk::CommandLine::Action::kError:
      dulk::writeDiagnostic(command.error + "\n" + dulk::usageLine() + "\n");
      return kUsageStatus;
    case dulk::CommandLine::Action::kHelp:
      std::fputs(dulk::helpText().c_str(), stdout);
      return 0;
    case dulk::CommandLine::Action::kVersion:
      std::puts("dulk " DULK_VERSION);
      return 0;
    case dulk::CommandLine::Action::kRun:
      break;
  }
  // The window, when asked for, opens before anything else, so that a desktop
  // without one is told so at once.
  std::unique_ptr<dulk::SdlWindow> window;
  std::optional<TerminalSetup> setup;
  std::string refusal;
  if (command.window) {
    // A display that goes away ends the run as a closed window does, the
    // recording complete.
    window = dulk::SdlWindow::open(
        dulk::WindowOptions{command.scale, dulk::finishRecordingAtSignal}, &refusal);
    if (!window) {
      dulk::writeDiagnostic("dulk: " + refusal + "\n");
      endProcess(kUsageStatus);
    }
  } else {
    setup = prepareTerminal(command.colors, &refusal);
    if (!setup) {
      dulk::writeDiagnostic("dulk: " + refusal + "\n");
      return kUsageStatus;
    }
  }
  // The sound opens before anything is drawn (the device itself opens on its own
  // thread and never holds the start), so that a failure is reported on a clean
  // terminal and nothing an audio library prints lands on the screen.
  std::string error;
  std::unique_ptr<dulk::SoundSystem> sound;
  {
    // The sound's threads leave the signals from outside to this one.
    const dulk::AsynchronousSignalsBlocked blocked;
    sound = dulk::openSound(command.sound, &error);
  }
  if (!sound) {
    dulk::writeDiagnostic(error + "\n");
    endProcess(kUsageStatus);
  }
  int status = 1;
  if (window) {
    status = runInWindow(*sound, *window);
    window.reset();
    sound->close();
    endProcess(status);
  }
  try {
    status = runOnTerminal(*sound, *setup);
  } catch (const std::exception& e) {
    // The terminal could not be taken over (raw mode refused); nothing was drawn.
    dulk::writeDiagnostic("dulk: " + std::string(e.what()) + "\n");
  }
  sound->close();  // done already unless the terminal was refused
  if (sound->deviceThreadLeftBehind()) endProcess(status);
  return status;
}
