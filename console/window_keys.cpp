/*
 * Maps window input to key codes by two routes: a switch over key symbols for presses, and a
 * KeyDecoder run to its end for text.
 */
#include "console/window_keys.h"

#include <SDL_keyboard.h>

namespace dulk {

std::optional<KeyCode> keyForKeyPress(int32_t sym, uint16_t mod) {
  switch (sym) {
    case SDLK_ESCAPE:
      return kKeyEscape;
    case SDLK_BACKSPACE:
      return kKeyBackspace;
    case SDLK_LEFT:
      return kKeyLeft;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return kKeyEnter;
    case SDLK_TAB:
      return 9;
    case SDLK_F1:
    case SDLK_F2:
    case SDLK_F3:
    case SDLK_F4:
    case SDLK_F5:
    case SDLK_F6:
    case SDLK_F7:
    case SDLK_F8:
    case SDLK_F9:
    case SDLK_F10:
    case SDLK_F11:
    case SDLK_F12:
    case SDLK_UP:
    case SDLK_DOWN:
    case SDLK_RIGHT:
    case SDLK_HOME:
    case SDLK_END:
    case SDLK_INSERT:
    case SDLK_DELETE:
    case SDLK_PAGEUP:
    case SDLK_PAGEDOWN:
      return 0;
    default:
      break;
  }
  // Ctrl together with Alt or the mode key is left out, because layouts with AltGr type characters
  // that way. Ctrl+C gives 3.
  if ((mod & KMOD_CTRL) != 0 && (mod & (KMOD_ALT | KMOD_MODE)) == 0 && sym >= SDLK_a &&
      sym <= SDLK_z) {
    return sym - SDLK_a + 1;
  }
  return std::nullopt;
}

std::vector<KeyCode> keysForText(std::string_view utf8, bool alt) {
  KeyDecoder decoder(KeyDecoder::Timing::kUntimed);
  for (const char c : utf8) decoder.feed(static_cast<uint8_t>(c));
  // No timeout follows here, so the end of input makes the decoder give up whatever it still
  // holds.
  decoder.endOfInput();
  std::vector<KeyCode> keys;
  while (decoder.hasKey()) {
    const KeyCode key = decoder.takeKey();
    // The key is taken even when Alt discards its code, or the loop would not end.
    keys.push_back(alt ? 0 : key);
  }
  return keys;
}

}  // namespace dulk
