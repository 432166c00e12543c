// A libSDL2-2.0.so.0 the loader cannot load: it needs a function no library
// has, and the program asks for every symbol to be bound at once.
extern "C" void dulkTestNowhere();
extern "C" void SDL_Init() { dulkTestNowhere(); }
