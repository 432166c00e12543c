// The grid and the terminal mirror replayed through libvterm, on a terminal with
// or without back-colour-erase: random console operations, window size changes and repaints, with a
// sync at random points and at the end; after every sync with the window large enough, the emulator
// must show the grid cell for cell with its cursor at the grid cursor.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/terminal_mirror.h"
#include "console/text_grid.h"
#include "tests/screen/vterm_screen.h"

namespace {

using dulk::TextGrid;

void operate(FuzzedDataProvider& in, TextGrid& grid, dulk::TerminalMirror& mirror,
             bool& largeEnough) {
  switch (in.ConsumeIntegralInRange<int>(0, 12)) {
    case 0:
      grid.clearScreen();
      break;
    case 1:
      (void)grid.setColor(in.ConsumeIntegralInRange<int>(-2, 40));  // refusals change nothing
      break;
    case 2:
      grid.printString(in.ConsumeRandomLengthString(200));
      break;
    case 3:
      grid.writeText(in.ConsumeRandomLengthString(200));
      break;
    case 4:
      grid.writeBlanks(in.ConsumeIntegralInRange<int>(-5, 200));
      break;
    case 5:
      grid.tabTo(in.ConsumeIntegralInRange<int>(-5, 100));
      break;
    case 6:
      grid.newLine();
      break;
    case 7:
      grid.scrollUp();
      break;
    case 8:
      grid.eraseBack();
      break;
    case 9:
      grid.setAttribute(in.ConsumeIntegral<uint8_t>());
      break;
    case 10: {
      const int rows = in.ConsumeIntegralInRange<int>(0, 40);
      const int cols = in.ConsumeIntegralInRange<int>(0, 120);
      mirror.resize(rows, cols);
      largeEnough = rows <= 0 || cols <= 0 || (rows >= TextGrid::kRows && cols >= TextGrid::kCols);
      break;
    }
    case 11:
      mirror.invalidate();
      break;
    default:
      grid.writeText(std::string(1, static_cast<char>(in.ConsumeIntegral<uint8_t>())));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The terminal with or without back-colour-erase, the cursor's colour set or
  // not, the colours as palette indices or exact.
  const auto mode = in.ConsumeIntegral<uint8_t>();
  dulk::MirrorOptions options;
  options.backColorErase = (mode & 1) == 0;
  options.cursorColor = (mode & 2) != 0;
  options.exactColors = (mode & 4) != 0;
  const dulk::test::Colours colours =
      options.exactColors ? dulk::test::Colours::kExact : dulk::test::Colours::kPalette;
  TextGrid grid;
  dulk::test::VtermScreen term(TextGrid::kRows, TextGrid::kCols);
  dulk::test::NoBackColorErase withoutBce(term);
  dulk::TerminalMirror mirror(
      options.backColorErase ? static_cast<dulk::ByteSink&>(term) : withoutBce, options);
  bool largeEnough = true;
  mirror.sync(grid);
  size_t step = 0;
  // A sync after about one operation in four, and one at the end.
  for (bool last = false; !last;) {
    operate(in, grid, mirror, largeEnough);
    ++step;
    last = in.remaining_bytes() == 0;
    if (!last && in.ConsumeIntegralInRange<int>(0, 3) != 0) continue;
    mirror.sync(grid);
    if (!largeEnough) continue;
    const std::string differences = dulk::test::compareWithGrid(term, grid, colours);
    if (!differences.empty()) {
      std::fprintf(stderr, "screen: after step %zu the emulator differs:\n%s\n", step,
                   differences.c_str());
      std::abort();
    }
  }
  return 0;
}
