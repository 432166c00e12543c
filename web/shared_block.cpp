/*
 * Sleeps and wakes threads on control words through Emscripten's futex calls; a wake reaches every
 * sleeper on the word.
 */
#include "web/shared_block.h"

#include <emscripten/threading.h>

#include <cmath>

namespace dulk::web {

void SharedBlock::waitWhile(Field f, int32_t seen, double timeoutMs) {
  emscripten_futex_wait(&control[f], static_cast<uint32_t>(seen),
                        timeoutMs < 0 ? INFINITY : timeoutMs);
}

void SharedBlock::wake(Field f) { emscripten_futex_wake(&control[f], INT32_MAX); }

}  // namespace dulk::web
