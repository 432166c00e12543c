// SDL2, loaded at run time: the program does not link it, so a run that wants
// no audio device (--sound=none, --volume=0) and no window never loads it or the
// libraries it pulls in. The few entry points the audio device uses are looked up together;
// a library without one of them counts as absent.
#pragma once

#include <SDL.h>

#include <memory>
#include <string>

namespace dulk {

struct SdlLibrary {
  decltype(&SDL_SetHint) setHint;
  decltype(&SDL_SetHintWithPriority) setHintWithPriority;
  decltype(&SDL_GetNumAudioDrivers) getNumAudioDrivers;
  decltype(&SDL_GetAudioDriver) getAudioDriver;
  decltype(&SDL_GetError) getError;
  decltype(&SDL_InitSubSystem) initSubSystem;
  decltype(&SDL_QuitSubSystem) quitSubSystem;
  decltype(&SDL_OpenAudioDevice) openAudioDevice;
  decltype(&SDL_CloseAudioDevice) closeAudioDevice;
  decltype(&SDL_PauseAudioDevice) pauseAudioDevice;
  decltype(&SDL_GetAudioDeviceStatus) getAudioDeviceStatus;
  decltype(&SDL_TLSCleanup) tlsCleanup;
  decltype(&SDL_GetCurrentAudioDriver) getCurrentAudioDriver;
};

// Loads libSDL2-2.0.so.0 for the rest of the run (it is never unloaded: a
// device thread may still be inside it when the program ends). nullptr and one
// line saying why when it is missing or incomplete.
std::unique_ptr<SdlLibrary> loadSdl(std::string* error);

// For the other parts of SDL (the window's video): the library's handle, loaded
// as above, and one entry point looked up in it.
void* openSdlLibrary(std::string* error);
void* sdlSymbol(void* handle, const char* name);
template <typename Fn>
bool lookUpSdl(void* handle, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(sdlSymbol(handle, name));
  return *fn != nullptr;
}

}  // namespace dulk
