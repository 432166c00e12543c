// The run-time error numbers, each with the places that raise it. The program
// shows only the number, in the report that RunControl::raiseError writes; it
// holds no message text for any of them.
#pragma once

#include <cstdint>

namespace dulk {

// An invalid operation other than a division or a conversion to an integer
// (PendingError::recordFault); a tune string that the player rejects
// (TunePlayer::playTune); a tone whose duration or frequency is out of range
// (soundTone); a colour code outside 0..31 (Machine::setColor).
inline constexpr uint16_t kErrorBadArgument = 5;

// An overflow, also of a value stored into a variable too small for it, and an
// invalid conversion to an integer (PendingError::recordFault); printing a
// value that is not finite (Machine::printNumber).
inline constexpr uint16_t kErrorOverflow = 6;

// The note queue's storage cannot be obtained. Never raised: its 32 places are
// part of the queue.
inline constexpr uint16_t kErrorNoQueueStorage = 7;

// A division by zero, and the invalid operation of a division, 0 / 0
// (PendingError::recordFault).
inline constexpr uint16_t kErrorDivisionByZero = 11;

// No room is left for a string value. Never raised: the tune strings and the
// texts that play them are stored once, at start-up, in ordinary memory.
inline constexpr uint16_t kErrorNoStringSpace = 14;

}  // namespace dulk
