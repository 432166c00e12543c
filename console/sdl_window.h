// The screen in a window of its own, through SDL2's video (loaded at run time,
// sound/sdl_library.h): the text mode's frames (console/text_mode_renderer.h)
// scaled by a whole number and centred on black, keys passed on as the
// terminal gives them (console/window_keys.h), the screen's text copied to the
// clipboard. The window lives on the thread that opens it, which must be the
// process's main thread (the window system's events arrive there).
//
// Keys the window keeps for itself: F11 and Alt+Enter toggle full screen,
// Ctrl+Shift+C copies the whole screen. Dragging with the left button selects
// cells (shown inverted) and copies them when the button is let go.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "console/window_screen.h"

namespace dulk {

struct WindowOptions {
  int scale = 0;  // pixels per text mode pixel; 0: the largest that fits the display
};

class SdlWindow {
 public:
  // How long SDL may take to open the window before the program gives up.
  static constexpr int kOpenDeadlineMs = 5000;

  // Opens and shows the window. nullptr and one line in *error when there is no
  // display (neither DISPLAY nor WAYLAND_DISPLAY set), SDL cannot be loaded or
  // cannot open a window. When SDL takes longer than kOpenDeadlineMs the process
  // ends at once with status 2 and that line on standard error.
  static std::unique_ptr<SdlWindow> open(const WindowOptions& options, std::string* error);
  ~SdlWindow();
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  // Wakes run() from any thread (the screen changed, the program ended).
  std::function<void()> waker();
  // Draws the screen and passes keys to it until finished() holds (checked after
  // every wake) or the window is closed (then screen.close() is called and the
  // window disappears at once).
  void run(WindowScreen& screen, const std::function<bool()>& finished);

  struct State;

 private:
  explicit SdlWindow(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace dulk
