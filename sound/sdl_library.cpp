#include "sound/sdl_library.h"

#include <dlfcn.h>

#include <memory>

namespace dulk {
namespace {

template <typename Fn>
bool lookUp(void* handle, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(dlsym(handle, name));
  return *fn != nullptr;
}

}  // namespace

std::unique_ptr<SdlLibrary> loadSdl(std::string* error) {
  // The loader counts the loads of one library: after the first this is cheap.
  void* handle = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : "libSDL2-2.0.so.0 could not be loaded";
    return nullptr;
  }
  auto l = std::make_unique<SdlLibrary>();
  const bool ok = lookUp(handle, "SDL_SetHint", &l->setHint) &&
                  lookUp(handle, "SDL_SetHintWithPriority", &l->setHintWithPriority) &&
                  lookUp(handle, "SDL_GetNumAudioDrivers", &l->getNumAudioDrivers) &&
                  lookUp(handle, "SDL_GetAudioDriver", &l->getAudioDriver) &&
                  lookUp(handle, "SDL_GetError", &l->getError) &&
                  lookUp(handle, "SDL_InitSubSystem", &l->initSubSystem) &&
                  lookUp(handle, "SDL_QuitSubSystem", &l->quitSubSystem) &&
                  lookUp(handle, "SDL_OpenAudioDevice", &l->openAudioDevice) &&
                  lookUp(handle, "SDL_CloseAudioDevice", &l->closeAudioDevice) &&
                  lookUp(handle, "SDL_PauseAudioDevice", &l->pauseAudioDevice) &&
                  lookUp(handle, "SDL_GetAudioDeviceStatus", &l->getAudioDeviceStatus) &&
                  lookUp(handle, "SDL_TLSCleanup", &l->tlsCleanup) &&
                  lookUp(handle, "SDL_GetCurrentAudioDriver", &l->getCurrentAudioDriver);
  if (!ok) {
    *error = "libSDL2-2.0.so.0 lacks the audio functions";
    return nullptr;
  }
  return l;
}

}  // namespace dulk
