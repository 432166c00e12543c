// A libSDL2-2.0.so.0 that loads but has none of SDL's video functions.
extern "C" int dulkTestNotSdl() { return 0; }
