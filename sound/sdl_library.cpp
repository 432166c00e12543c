/*
 * Opens the shared library through the dynamic loader and fills a table of function pointers from
 * it, handing the table out only when every lookup has succeeded.
 */
#include "sound/sdl_library.h"

#include <dlfcn.h>

#include <memory>

namespace dulk {

void* openSdlLibrary(std::string* error) {
  // The loader counts the loads of one library: after the first this is cheap.
  void* handle = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror() can return null, and a std::string must not be assigned a null pointer, hence the
    // fixed text. On success *error stays untouched.
    const char* why = dlerror();
    *error = why != nullptr ? why : "libSDL2-2.0.so.0 could not be loaded";
  }
  return handle;
}

void* sdlSymbol(void* handle, const char* name) { return dlsym(handle, name); }

std::unique_ptr<SdlLibrary> loadSdl(std::string* error) {
  void* handle = openSdlLibrary(error);
  if (handle == nullptr) return nullptr;
  auto l = std::make_unique<SdlLibrary>();
  // The chain ends at the first name not found. Each string must match the member beside it:
  // lookUpSdl casts the symbol to the member's type, so the compiler cannot notice a mix-up.
  const bool ok = lookUpSdl(handle, "SDL_SetHint", &l->setHint) &&
                  lookUpSdl(handle, "SDL_SetHintWithPriority", &l->setHintWithPriority) &&
                  lookUpSdl(handle, "SDL_GetNumAudioDrivers", &l->getNumAudioDrivers) &&
                  lookUpSdl(handle, "SDL_GetAudioDriver", &l->getAudioDriver) &&
                  lookUpSdl(handle, "SDL_GetError", &l->getError) &&
                  lookUpSdl(handle, "SDL_InitSubSystem", &l->initSubSystem) &&
                  lookUpSdl(handle, "SDL_QuitSubSystem", &l->quitSubSystem) &&
                  lookUpSdl(handle, "SDL_OpenAudioDevice", &l->openAudioDevice) &&
                  lookUpSdl(handle, "SDL_CloseAudioDevice", &l->closeAudioDevice) &&
                  lookUpSdl(handle, "SDL_PauseAudioDevice", &l->pauseAudioDevice) &&
                  lookUpSdl(handle, "SDL_GetAudioDeviceStatus", &l->getAudioDeviceStatus) &&
                  lookUpSdl(handle, "SDL_TLSCleanup", &l->tlsCleanup) &&
                  lookUpSdl(handle, "SDL_GetCurrentAudioDriver", &l->getCurrentAudioDriver);
  if (!ok) {
    *error = "libSDL2-2.0.so.0 lacks the audio functions";
    return nullptr;
  }
  return l;
}

}  // namespace dulk
