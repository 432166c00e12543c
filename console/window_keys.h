// Keys in the window, as the terminal would have given them (console/key_decoder.h):
// SDL's key events for the keys that type no character, its text events (UTF-8,
// in the keyboard layout's characters) for the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "console/key_decoder.h"

namespace dulk {

// The key for a key press (SDL_Keycode and SDL_Keymod): Escape 27, Backspace 8,
// Left, Enter (either) 13, Tab 9, Ctrl+letter its control code, and code 0 for
// the keys a terminal sends as other escape sequences (F1-F12, the other arrows,
// Home, End, Insert, Delete, the page keys). nullopt for a key that types a
// character (its text event brings it) or none at all.
std::optional<KeyCode> keyForKeyPress(int32_t sym, uint16_t mod);

// The keys for a text event's characters: each its code page 437 byte, or 0 where
// the code page has none. With the left Alt key held each character is one key of
// code 0, as Alt+key is on a terminal.
std::vector<KeyCode> keysForText(std::string_view utf8, bool alt);

}  // namespace dulk
