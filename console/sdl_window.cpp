#include "console/sdl_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/text_mode_renderer.h"
#include "console/window_keys.h"
#include "runtime/diagnostics.h"
#include "sound/sdl_library.h"

namespace dulk {
namespace {

// The entry points the window uses, looked up together.
struct SdlVideo {
  decltype(&SDL_SetHint) setHint;
  decltype(&SDL_GetError) getError;
  decltype(&SDL_InitSubSystem) initSubSystem;
  decltype(&SDL_GetCurrentVideoDriver) getCurrentVideoDriver;
  decltype(&SDL_GetDisplayUsableBounds) getDisplayUsableBounds;
  decltype(&SDL_CreateWindow) createWindow;
  decltype(&SDL_DestroyWindow) destroyWindow;
  decltype(&SDL_SetWindowMinimumSize) setWindowMinimumSize;
  decltype(&SDL_GetWindowSize) getWindowSize;
  decltype(&SDL_GetWindowFlags) getWindowFlags;
  decltype(&SDL_SetWindowFullscreen) setWindowFullscreen;
  decltype(&SDL_GetWindowSurface) getWindowSurface;
  decltype(&SDL_UpdateWindowSurfaceRects) updateWindowSurfaceRects;
  decltype(&SDL_ConvertPixels) convertPixels;
  decltype(&SDL_FillRect) fillRect;
  decltype(&SDL_RegisterEvents) registerEvents;
  decltype(&SDL_PushEvent) pushEvent;
  decltype(&SDL_PollEvent) pollEvent;
  decltype(&SDL_WaitEventTimeout) waitEventTimeout;
  decltype(&SDL_StartTextInput) startTextInput;
  decltype(&SDL_SetClipboardText) setClipboardText;
  decltype(&SDL_GetWindowWMInfo) getWindowWMInfo;
  decltype(&SDL_EventState) eventState;
};

bool loadVideo(SdlVideo* v, std::string* error) {
  // What to install, said first: the package recommends SDL2 without needing it.
  const std::string needed = "--window needs SDL2 (install libsdl2-2.0-0): ";
  void* h = openSdlLibrary(error);
  if (h == nullptr) {
    *error = needed + *error;
    return false;
  }
  const bool ok = lookUpSdl(h, "SDL_SetHint", &v->setHint) &&
                  lookUpSdl(h, "SDL_GetError", &v->getError) &&
                  lookUpSdl(h, "SDL_InitSubSystem", &v->initSubSystem) &&
                  lookUpSdl(h, "SDL_GetCurrentVideoDriver", &v->getCurrentVideoDriver) &&
                  lookUpSdl(h, "SDL_GetDisplayUsableBounds", &v->getDisplayUsableBounds) &&
                  lookUpSdl(h, "SDL_CreateWindow", &v->createWindow) &&
                  lookUpSdl(h, "SDL_DestroyWindow", &v->destroyWindow) &&
                  lookUpSdl(h, "SDL_SetWindowMinimumSize", &v->setWindowMinimumSize) &&
                  lookUpSdl(h, "SDL_GetWindowSize", &v->getWindowSize) &&
                  lookUpSdl(h, "SDL_GetWindowFlags", &v->getWindowFlags) &&
                  lookUpSdl(h, "SDL_SetWindowFullscreen", &v->setWindowFullscreen) &&
                  lookUpSdl(h, "SDL_GetWindowSurface", &v->getWindowSurface) &&
                  lookUpSdl(h, "SDL_UpdateWindowSurfaceRects", &v->updateWindowSurfaceRects) &&
                  lookUpSdl(h, "SDL_ConvertPixels", &v->convertPixels) &&
                  lookUpSdl(h, "SDL_FillRect", &v->fillRect) &&
                  lookUpSdl(h, "SDL_RegisterEvents", &v->registerEvents) &&
                  lookUpSdl(h, "SDL_PushEvent", &v->pushEvent) &&
                  lookUpSdl(h, "SDL_PollEvent", &v->pollEvent) &&
                  lookUpSdl(h, "SDL_WaitEventTimeout", &v->waitEventTimeout) &&
                  lookUpSdl(h, "SDL_StartTextInput", &v->startTextInput) &&
                  lookUpSdl(h, "SDL_SetClipboardText", &v->setClipboardText) &&
                  lookUpSdl(h, "SDL_GetWindowWMInfo", &v->getWindowWMInfo) &&
                  lookUpSdl(h, "SDL_EventState", &v->eventState);
  if (!ok) *error = needed + "libSDL2-2.0.so.0 lacks the video functions";
  return ok;
}

// Ends the process when the window is not open by the deadline: a display that
// accepts the connection and never answers would otherwise hold the start.
class OpenDeadline {
 public:
  OpenDeadline() : thread_([this] { watch(); }) {}
  ~OpenDeadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, std::chrono::milliseconds(SdlWindow::kOpenDeadlineMs),
                          [this] { return done_; })) {
      return;
    }
    writeDiagnostic("dulk: cannot open a window: no window within " +
                    std::to_string(SdlWindow::kOpenDeadlineMs / 1000) + " s\n");
    std::_Exit(2);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

// An X window another client destroys (xdotool windowclose, a desktop killing
// it) is closed like any other. The requests about it still under way come back
// as errors, and Xlib's default handler ends the process on the first: while
// the window is watched, errors about it only mark it gone, and any other error
// goes to the handler that was there before. Xlib's handler is one for the
// process and takes no context, hence the one watched window here.
namespace x_watch {

using ErrorHandler = int (*)(Display*, XErrorEvent*);
std::atomic<unsigned long> watched{0};
std::atomic<bool> gone{false};
std::atomic<ErrorHandler> previous{nullptr};

int onError(Display* display, XErrorEvent* error) {
  const bool aboutTheWindow =
      (error->error_code == BadWindow || error->error_code == BadDrawable) &&
      error->resourceid == watched.load() && error->resourceid != 0;
  if (aboutTheWindow) {
    gone = true;
    return 0;
  }
  const ErrorHandler before = previous.load();
  return before != nullptr ? before(display, error) : 0;
}

// The X server itself gone (the desktop's session ended, the server killed):
// Xlib calls this handler and ends the process when it returns, so it never
// does. The window and the program's screen are gone with the server; the
// ending hook brings the rest (a recording) to what any ending leaves, and the
// process ends with status 0, as for a closed window. A second thread meeting
// the lost connection waits for the first to end the process.
std::atomic<void (*)()> endingHook{nullptr};
std::atomic<bool> ending{false};

int onIoError(Display*) {
  if (!ending.exchange(true)) {
    if (void (*hook)() = endingHook.load()) hook();
    std::_Exit(0);
  }
  for (;;) pause();
}

// Watches the window from now on, through the Xlib SDL has loaded.
void start(unsigned long window, void (*hook)()) {
  static std::once_flag installed;
  watched = window;
  gone = false;
  endingHook = hook;
  std::call_once(installed, [] {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (x11 == nullptr) return;
    auto set = reinterpret_cast<ErrorHandler (*)(ErrorHandler)>(dlsym(x11, "XSetErrorHandler"));
    using IoErrorHandler = int (*)(Display*);
    auto setIo =
        reinterpret_cast<IoErrorHandler (*)(IoErrorHandler)>(dlsym(x11, "XSetIOErrorHandler"));
    if (set != nullptr) previous = set(&onError);
    if (setIo != nullptr) setIo(&onIoError);
  });
}

}  // namespace x_watch

}  // namespace

struct SdlWindow::State {
  SdlVideo sdl{};
  SDL_Window* window = nullptr;
  uint32_t wakeEvent = 0;
  // A wake from another thread reaches SDL only while the window exists: SDL
  // sends it to the window, and a destroyed one ends the process with an X error.
  std::mutex wakeMutex;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  // The latest snapshot, and what the window shows of it.
  ScreenSnapshot shown;
  uint64_t shownVersion = ~uint64_t{0};
  TextModePhase shownPhase;
  bool fullRedraw = true;  // the window's pixels are not known (new, resized, exposed)
  bool selectionChanged = false;
  // The snapshot's frame in each of the four phases (blink on/off, cursor on/off),
  // rendered when first wanted: at a blink only the comparison with the frame on
  // the screen is done again.
  std::array<std::vector<uint8_t>, 4> frames;
  std::array<bool, 4> rendered{};
  std::vector<uint8_t> onScreen = std::vector<uint8_t>(kTextModeFrameBytes);
  std::vector<uint8_t> staging;  // one run of cells, scaled

  // The mouse selection, as cell indices.
  bool selecting = false;
  bool selected = false;
  int selectionFirst = 0;
  int selectionLast = 0;
  bool leftAlt = false;       // held at the latest key press
  unsigned long xWindow = 0;  // the X window, when SDL draws through X11

  // The X window was destroyed by another client: SDL still holds it, and its
  // destruction would only bring more errors about it.
  bool lost = false;

  // SDL's video is not shut down: it would close its second X connection (the
  // one the wakes go through) with Xlib's default error handler back in place,
  // and a wake sent just before the window went comes back then as an error
  // about it, which ends the process with status 1. The window goes when the
  // process ends, and the X server frees the rest when its connections close.
  ~State() { destroyWindow(); }

  void destroyWindow() {
    std::lock_guard lock(wakeMutex);
    if (window != nullptr && !lost) sdl.destroyWindow(window);
    window = nullptr;
  }

  void wake() {
    std::lock_guard lock(wakeMutex);
    if (window == nullptr) return;
    SDL_Event e{};
    e.type = wakeEvent;
    sdl.pushEvent(&e);
  }

  uint64_t frameNow() const {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() *
        kTextModeFramesPerSecond / 1000000);
  }

  // Milliseconds until the next display frame whose phase may differ (every 8th).
  int msToNextPhase() const {
    const uint64_t next = (frameNow() / 8 + 1) * 8;
    const auto at = start + std::chrono::microseconds(next * 1000000 / kTextModeFramesPerSecond);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        at - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(wait.count() + 1, 1, 1000));
  }

  // Where the 720x400 frame lands in the window's pixels, at a whole-number scale.
  struct Placement {
    int x = 0;
    int y = 0;
    int scale = 1;
  };
  static Placement placement(const SDL_Surface* surface) {
    Placement p;
    p.scale = std::max(1, std::min(surface->w / kTextModeWidth, surface->h / kTextModeHeight));
    p.x = (surface->w - kTextModeWidth * p.scale) / 2;
    p.y = (surface->h - kTextModeHeight * p.scale) / 2;
    return p;
  }

  // The cell under a mouse position (window coordinates), clamped to the screen.
  int cellAt(int x, int y) {
    SDL_Surface* surface = sdl.getWindowSurface(window);
    int ww = 1;
    int wh = 1;
    sdl.getWindowSize(window, &ww, &wh);
    if (surface == nullptr) return 0;
    const Placement p = placement(surface);
    const int px = (x * surface->w / std::max(ww, 1) - p.x) / p.scale;
    const int py = (y * surface->h / std::max(wh, 1) - p.y) / p.scale;
    const int col = std::clamp(px / kTextModeCellWidth, 0, TextGrid::kCols - 1);
    const int row = std::clamp(py / kTextModeCellHeight, 0, TextGrid::kRows - 1);
    return row * TextGrid::kCols + col;
  }

  void copy(const std::string& text) { sdl.setClipboardText(text.c_str()); }

  void toggleFullScreen() {
    const bool full = (sdl.getWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    sdl.setWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    fullRedraw = true;
  }

  void clearSelection() {
    if (selected || selecting) selectionChanged = true;
    selected = selecting = false;
  }

  void onKey(const SDL_KeyboardEvent& key, WindowScreen& screen) {
    const uint16_t mod = key.keysym.mod;
    const int32_t sym = key.keysym.sym;
    leftAlt = (mod & KMOD_LALT) != 0;
    if (sym == SDLK_F11 ||
        ((mod & KMOD_ALT) != 0 && (sym == SDLK_RETURN || sym == SDLK_KP_ENTER))) {
      if (key.repeat == 0) toggleFullScreen();
      return;
    }
    if (sym == SDLK_c && (mod & KMOD_CTRL) != 0 && (mod & KMOD_SHIFT) != 0) {
      if (key.repeat == 0) copy(screenText(shown, 0, TextGrid::kCells - 1));
      return;
    }
    if (const std::optional<KeyCode> code = keyForKeyPress(sym, mod)) {
      clearSelection();
      screen.pushKey(*code);
    }
  }

  void onEvent(const SDL_Event& e, WindowScreen& screen, bool* closed) {
    switch (e.type) {
      case SDL_QUIT:
        *closed = true;
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) *closed = true;
        fullRedraw = true;
        break;
      case SDL_SYSWMEVENT:
        if (e.syswm.msg->subsystem == SDL_SYSWM_X11 &&
            e.syswm.msg->msg.x11.event.type == DestroyNotify &&
            e.syswm.msg->msg.x11.event.xdestroywindow.window == xWindow) {
          lost = true;
          *closed = true;
        }
        break;
      case SDL_KEYDOWN:
        onKey(e.key, screen);
        break;
      case SDL_TEXTINPUT:
        clearSelection();
        for (const KeyCode k : keysForText(e.text.text, leftAlt)) screen.pushKey(k);
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) {
          selecting = true;
          selected = false;
          selectionFirst = selectionLast = cellAt(e.button.x, e.button.y);
          selectionChanged = true;
        }
        break;
      case SDL_MOUSEMOTION:
        if (selecting) {
          const int cell = cellAt(e.motion.x, e.motion.y);
          if (cell != selectionLast) selectionChanged = true;
          selectionLast = cell;
        }
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT && selecting) {
          selecting = false;
          selectionLast = cellAt(e.button.x, e.button.y);
          selected = selectionLast != selectionFirst;
          if (selected) copy(screenText(shown, selectionFirst, selectionLast));
          selectionChanged = true;
        }
        break;
      default:
        break;
    }
  }

  // Selected cells are shown with their colours inverted.
  void markSelection(std::vector<uint8_t>& frame) const {
    if (!selected && !selecting) return;
    const int first = std::min(selectionFirst, selectionLast);
    const int last = std::max(selectionFirst, selectionLast);
    for (int cell = first; cell <= last; ++cell) {
      const int left = (cell % TextGrid::kCols) * kTextModeCellWidth;
      const int top = (cell / TextGrid::kCols) * kTextModeCellHeight;
      for (int y = top; y < top + kTextModeCellHeight; ++y) {
        uint8_t* p = frame.data() + 4 * (static_cast<size_t>(y) * kTextModeWidth + left);
        for (int x = 0; x < kTextModeCellWidth * 4; ++x) {
          if (x % 4 != 3) p[x] = static_cast<uint8_t>(255 - p[x]);
        }
      }
    }
  }

  static size_t offset(int x, int y) {
    return 4 * (static_cast<size_t>(y) * kTextModeWidth + static_cast<size_t>(x));
  }

  static bool cellChanged(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& onScreen,
                          int row, int col) {
    for (int line = 0; line < kTextModeCellHeight; ++line) {
      const size_t at = offset(col * kTextModeCellWidth, row * kTextModeCellHeight + line);
      if (std::memcmp(&frame[at], &onScreen[at], 4 * kTextModeCellWidth) != 0) return true;
    }
    return false;
  }

  // Scales the frame's cells first..last of a row into the surface; false when
  // none of it lies within the surface.
  bool blitRun(const std::vector<uint8_t>& frame, SDL_Surface* surface, const Placement& p, int row,
               int first, int last, SDL_Rect* rect) {
    const int k = p.scale;
    const int x0 = std::max(0, p.x + first * kTextModeCellWidth * k);
    const int y0 = std::max(0, p.y + row * kTextModeCellHeight * k);
    const int x1 = std::min(surface->w, p.x + (last + 1) * kTextModeCellWidth * k);
    const int y1 = std::min(surface->h, p.y + (row + 1) * kTextModeCellHeight * k);
    if (x1 <= x0 || y1 <= y0) return false;
    const int w = x1 - x0;
    const int h = y1 - y0;
    staging.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    uint8_t* out = staging.data();
    for (int y = y0; y < y1; ++y) {
      const int fy = (y - p.y) / k;
      for (int x = x0; x < x1; ++x, out += 4)
        std::memcpy(out, &frame[offset((x - p.x) / k, fy)], 4);
    }
    auto* pixels = static_cast<uint8_t*>(surface->pixels) +
                   static_cast<size_t>(y0) * surface->pitch +
                   static_cast<size_t>(x0) * surface->format->BytesPerPixel;
    sdl.convertPixels(w, h, SDL_PIXELFORMAT_RGBA32, staging.data(), w * 4, surface->format->format,
                      pixels, surface->pitch);
    *rect = SDL_Rect{x0, y0, w, h};
    return true;
  }

  // Brings the window in line with the snapshot in this phase: everything after
  // a resize or exposure, otherwise the runs of cells that changed.
  void present(TextModePhase phase, bool newSnapshot) {
    if (newSnapshot || selectionChanged) rendered.fill(false);
    const size_t index = (phase.blinkOn ? 2u : 0u) + (phase.cursorOn ? 1u : 0u);
    std::vector<uint8_t>& frame = frames[index];
    if (!rendered[index]) {
      frame.resize(kTextModeFrameBytes);
      renderTextMode(TextModeCells(shown.cells), shown.cursor, phase, frame);
      markSelection(frame);
      rendered[index] = true;
    }
    SDL_Surface* surface = sdl.getWindowSurface(window);
    if (surface == nullptr) return;
    const Placement p = placement(surface);
    std::vector<SDL_Rect> rects;
    if (fullRedraw) sdl.fillRect(surface, nullptr, 0);
    constexpr size_t kBand = 4 * size_t{kTextModeWidth} * kTextModeCellHeight;  // one text row
    for (int row = 0; row < TextGrid::kRows; ++row) {
      const size_t band = kBand * static_cast<size_t>(row);
      if (!fullRedraw && std::memcmp(&frame[band], &onScreen[band], kBand) == 0) continue;
      for (int col = 0; col < TextGrid::kCols; ++col) {
        if (!fullRedraw && !cellChanged(frame, onScreen, row, col)) continue;
        int last = col;
        while (last + 1 < TextGrid::kCols &&
               (fullRedraw || cellChanged(frame, onScreen, row, last + 1))) {
          ++last;
        }
        SDL_Rect rect;
        if (blitRun(frame, surface, p, row, col, last, &rect) && !fullRedraw) {
          rects.push_back(rect);
        }
        col = last;
      }
      std::memcpy(&onScreen[band], &frame[band], kBand);
    }
    if (fullRedraw) rects.assign(1, SDL_Rect{0, 0, surface->w, surface->h});
    if (!rects.empty()) {
      sdl.updateWindowSurfaceRects(window, rects.data(), static_cast<int>(rects.size()));
    }
    shownPhase = phase;
    fullRedraw = false;
    selectionChanged = false;
  }
};

SdlWindow::SdlWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}

SdlWindow::~SdlWindow() = default;

std::unique_ptr<SdlWindow> SdlWindow::open(const WindowOptions& options, std::string* error) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
    *error = "no display for the window: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return nullptr;
  }
  auto s = std::make_unique<State>();
  if (!loadVideo(&s->sdl, error)) return nullptr;
  SdlVideo& sdl = s->sdl;
  const OpenDeadline deadline;
  // Signals keep their usual effect.
  sdl.setHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  sdl.setHint(SDL_HINT_APP_NAME, "Dulk");
  sdl.setHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // The window's own pixels (shared memory on X11), not an OpenGL texture: a few
  // changed cells a blink cost next to nothing that way.
  sdl.setHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  auto fail = [&](const char* what) {
    *error = std::string("cannot open a window: ") + what + ": " + sdl.getError();
    return nullptr;
  };
  // The desktop's window systems only (SDL_VIDEODRIVER still chooses): SDL
  // would otherwise fall back to drawing where no one sees it.
  // Each only where its variable is set.
  const bool hasX11 = x11 != nullptr && *x11 != '\0';
  const bool hasWayland = wayland != nullptr && *wayland != '\0';
  sdl.setHint(SDL_HINT_VIDEODRIVER, !hasX11 ? "wayland" : hasWayland ? "x11,wayland" : "x11");
  if (sdl.initSubSystem(SDL_INIT_VIDEO) != 0) return fail("no video");
  const char* driver = sdl.getCurrentVideoDriver();
  const std::string driverName = driver != nullptr ? driver : "";
  if (driverName != "x11" && driverName != "wayland") {
    *error = "cannot open a window: no X11 or Wayland display (SDL chose \"" + driverName + "\")";
    return nullptr;
  }
  int scale = options.scale;
  if (scale <= 0) {
    SDL_Rect usable{0, 0, kTextModeWidth, kTextModeHeight};
    if (sdl.getDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, 0, 0};
    scale = std::max(1, std::min(usable.w / kTextModeWidth, usable.h / kTextModeHeight));
  }
  s->window = sdl.createWindow("Dulk", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               kTextModeWidth * scale, kTextModeHeight * scale,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (s->window == nullptr) return fail("no window");
  sdl.setWindowMinimumSize(s->window, kTextModeWidth, kTextModeHeight);
  if (sdl.getWindowSurface(s->window) == nullptr) return fail("no window surface");
  s->wakeEvent = sdl.registerEvents(1);
  if (s->wakeEvent == static_cast<uint32_t>(-1)) return fail("no event");
  sdl.startTextInput();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (sdl.getWindowWMInfo(s->window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
    // The X events come along, for the window's destruction by another client.
    s->xWindow = info.info.x11.window;
    x_watch::start(s->xWindow, options.endingHook);
    sdl.eventState(SDL_SYSWMEVENT, SDL_ENABLE);
  }
  // The first frame: the blank screen, until the program draws.
  s->present(textModePhaseAt(s->frameNow()), true);
  return std::unique_ptr<SdlWindow>(new SdlWindow(std::move(s)));
}

std::function<void()> SdlWindow::waker() {
  State* s = state_.get();
  return [s] { s->wake(); };
}

void SdlWindow::run(WindowScreen& screen, const std::function<bool()>& finished) {
  State& s = *state_;
  bool closed = false;
  while (!closed && !finished()) {
    SDL_Event e;
    if (s.sdl.waitEventTimeout(&e, s.msToNextPhase()) != 0) {
      s.onEvent(e, screen, &closed);
      while (!closed && s.sdl.pollEvent(&e) != 0) s.onEvent(e, screen, &closed);
    }
    if (x_watch::gone) s.lost = closed = true;
    if (closed) break;
    const uint64_t version = screen.snapshot(&s.shown);
    const TextModePhase phase = textModePhaseAt(s.frameNow());
    if (version != s.shownVersion || phase != s.shownPhase || s.fullRedraw || s.selectionChanged) {
      const bool newSnapshot = version != s.shownVersion;
      s.shownVersion = version;
      s.present(phase, newSnapshot);
    }
  }
  if (closed) {
    // The window goes at once (also when another client destroyed it); the
    // program ends as on a hang-up.
    s.destroyWindow();
    screen.close();
  }
}

}  // namespace dulk
