/*
 * Builds the tables that Charset reads from: a glyph for each screen byte and, for sets other than
 * UTF-8, a screen byte for each typed byte from 0x80 up. UTF-8 copies its glyphs directly, while
 * any other set runs them through one iconv converter and its typed bytes through a second,
 * opposite one. Both tables are filled before the Charset is returned, so later lookups need no
 * iconv.
 */
#include "console/charset.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>

#include "console/cp437.h"

namespace dulk {
namespace {

// Ignores case, hyphens and underscores, so "UTF-8", "utf8" and "Utf_8" all match.
bool isUtf8Name(std::string_view name) {
  std::string folded;
  for (char c : name) {
    if (c != '-' && c != '_')
      folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return folded == "utf8";
}

// One iconv conversion; closes itself.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  // A copy would close the same descriptor twice.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // The whole input converted, or nullopt when any of it cannot be.
  std::optional<std::string> convert(std::string_view in) {
    // Call only when ok(); the reset also clears any state left by an earlier failed conversion.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // initial shift state
    std::string input(in);
    char* inPtr = input.data();
    size_t inLeft = input.size();
    char out[16];
    char* outPtr = out;
    size_t outLeft = sizeof out;
    // Fails on an invalid or incomplete character, and also when the result does not fit the 16
    // bytes.
    if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
      return std::nullopt;
    }
    // A stateful set may need closing bytes to return to its initial state; this call writes them.
    if (iconv(cd_, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
      return std::nullopt;
    }
    return std::string(out, static_cast<size_t>(outPtr - out));
  }

 private:
  iconv_t cd_;
};

// The code point of a UTF-8 text of one character (as iconv gives it).
char32_t decodeOne(std::string_view utf8) {
  // U+FFFD has no code page 437 glyph, so empty text ends up as typed byte 0.
  if (utf8.empty()) return 0xFFFD;
  const auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<uint8_t>(utf8[i])); };
  if (utf8.size() == 1) return b(0);
  // For é, C3 A9 gives (3 << 6) | 0x29 = 0xE9.
  if (utf8.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (utf8.size() == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

}  // namespace

Charset Charset::utf8() {
  Charset set;
  set.name_ = "UTF-8";
  set.utf8_ = true;
  for (int byte = 0; byte < 256; ++byte) {
    const std::string_view g = cp437Glyph(static_cast<uint8_t>(byte));
    Glyph& glyph = set.glyphs_[byte];
    // The copy is unchecked: a glyph may have at most the four bytes that Glyph holds.
    std::copy(g.begin(), g.end(), glyph.bytes.begin());
    glyph.length = static_cast<uint8_t>(g.size());
  }
  return set;
}

std::optional<Charset> Charset::fromCodeset(std::string_view codeset) {
  if (isUtf8Name(codeset)) return utf8();
  const std::string name(codeset);
  Converter toSet(name.c_str(), "UTF-8");
  Converter fromSet("UTF-8", name.c_str());
  if (!toSet.ok() || !fromSet.ok()) return std::nullopt;
  Charset set;
  set.name_ = name;
  for (int byte = 0; byte < 256; ++byte) {
    Glyph& glyph = set.glyphs_[byte];
    const std::optional<std::string> text = toSet.convert(cp437Glyph(static_cast<uint8_t>(byte)));
    // One byte, and not a control: one character in one cell.
    const bool usable =
        text && text->size() == 1 && static_cast<uint8_t>((*text)[0]) >= 0x20 && (*text)[0] != 0x7F;
    glyph.bytes[0] = usable ? (*text)[0] : kStandIn;
    glyph.length = 1;
  }
  for (int byte = 0x80; byte < 0x100; ++byte) {
    const char typed = static_cast<char>(byte);
    const std::optional<std::string> text = fromSet.convert(std::string_view(&typed, 1));
    // A byte that is no complete character by itself, such as a lead byte in a multi-byte set,
    // fails to convert and gives 0.
    set.typed_[byte - 0x80] = text ? cp437FromCodePoint(decodeOne(*text)) : 0;
  }
  return set;
}

}  // namespace dulk
