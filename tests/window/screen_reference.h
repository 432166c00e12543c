// Test helpers for the window: the screen the converter shows after some keys
// (run in virtual time, so at once), the frames the renderer makes of it, and
// the comparison of a window's pixels with a frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/key_decoder.h"
#include "console/text_grid.h"
#include "tests/window/x_session.h"

namespace dulk::test {

// The grid when the converter asks for the key after these; throws when it ends first.
TextGrid screenAfter(const std::vector<KeyCode>& keys);
// The frames the window may show for the grid: each blink phase, the cursor
// where the terminal's stands (row 24, column 80 while a wrap is pending).
std::vector<std::vector<uint8_t>> framesFor(const TextGrid& grid);
// "" when the image is the frame at this scale, centred on black when the image
// is larger, else the first difference.
std::string difference(const XImageCopy& image, const std::vector<uint8_t>& frame, int scale);

}  // namespace dulk::test
