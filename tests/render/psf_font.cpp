/*
 * Decompresses a whole PSF1 font file into memory, checks its header and length, and copies out
 * the first 256 glyphs, throwing if a step fails.
 */
#include "tests/render/psf_font.h"

#include <zlib.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace dulk::test {

PsfFont readPsfFont(const std::string& path) {
  std::unique_ptr<gzFile_s, int (*)(gzFile)> file(gzopen(path.c_str(), "rb"), gzclose);
  if (!file) throw std::runtime_error(path + ": cannot be opened");
  std::vector<uint8_t> bytes;
  uint8_t buffer[4096];
  int n = 0;
  while ((n = gzread(file.get(), buffer, sizeof buffer)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  if (n < 0) throw std::runtime_error(path + ": not readable gzip data");
  // PSF1: 0x36 0x04, the mode (bit 0: 512 glyphs), the bytes per glyph.
  constexpr size_t kHeader = 4;
  // The length is tested first, so the header bytes exist before they are read. 4 + 256 * 16 =
  // 4100 bytes are the minimum; whatever follows them is ignored.
  if (bytes.size() < kHeader + 256 * 16 || bytes[0] != 0x36 || bytes[1] != 0x04 || bytes[3] != 16) {
    throw std::runtime_error(path + ": not a PSF1 font of 8x16 glyphs");
  }
  PsfFont font;
  std::copy(bytes.begin() + kHeader, bytes.begin() + kHeader + font.glyphs.size(),
            font.glyphs.begin());
  return font;
}

}  // namespace dulk::test
