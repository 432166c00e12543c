/*
 * Joins the screen scripts to the console, the sound and the run-time control, and drives them
 * from one screen to the next. Machine's statements pass work on and turn a reported failure into
 * a run-time error at the caller's location. The loop in runConverter hands each returned Screen
 * back to nextScreen and has no exit of its own: an ending arrives as a ProgramEnd exception.
 */
#include "app/program.h"

#include <string>

#include "app/machine.h"
#include "runtime/environment_settings.h"
#include "runtime/error_numbers.h"
#include "sound/tone.h"

namespace dulk {

// The player's lookup reads tunes_ when a tune is played, so the player can be built before
// startUp fills the table. It captures this, which ties it to the one Machine object.
Machine::Machine(Console& console, SoundSystem& sound)
    : console_(console),
      sound_(sound),
      player_(sound, [this](uint32_t index) { return tunes_.lookup(index); }) {}

void Machine::startUp() {
  // The display-adapter and coprocessor settings are read and change nothing.
  (void)readEnvironmentSettings();
  // This has to happen before the first screen, since the main menu plays a tune as soon as it
  // opens.
  tunes_.store();
}

void Machine::setColor(int16_t code, uint32_t location) {
  if (!console_.setColor(code)) run_.raiseError(kErrorBadArgument, location);
}

void Machine::printNumber(float value, uint32_t location) {
  if (!console_.printNumber(value)) run_.raiseError(kErrorOverflow, location);
}

void Machine::blankLine(int count) {
  for (int i = 0; i < count; ++i) {
    console_.printString("");
    console_.newLine();
  }
}

// A missing value means the input has ended. Scripts therefore never see that case and can use the
// result directly.
Extended Machine::inputNumber(std::string_view prompt, PromptKind kind) {
  std::optional<Extended> value = console_.inputNumber(prompt, kind);
  if (!value) run_.endProgram();
  return *value;
}

void Machine::playTune(Tune tune, uint32_t location) {
  // Zero means the tune was accepted; any other value is itself the error number to raise.
  if (uint16_t error = player_.playTune(TuneTable::cue(tune))) run_.raiseError(error, location);
}

void Machine::soundTone(int16_t frequency, float durationTicks, uint32_t location) {
  // The dulk:: prefix is needed, as the plain name would find this member function instead of the
  // free one.
  if (uint16_t error = dulk::soundTone(sound_, frequency, durationTicks)) {
    run_.raiseError(error, location);
  }
}

void Machine::waitForQueuedSound() { sound_.waitWhilePlaying(); }

void Machine::finishSound() { sound_.finishSound(); }

// The attribute is set first so that the report does not take on the colour the screen was using.
void Machine::startReport() {
  console_.setAttribute(0x07);
  console_.newLine();
}

void Machine::writeReportText(std::string_view text) { console_.writeText(text); }

namespace {

Screen nextScreen(Machine& m, Screen screen) {
  switch (screen) {
    case Screen::kMainMenu:
      return mainMenu(m);
    case Screen::kConversion1:
    case Screen::kConversion2:
    case Screen::kConversion3:
    case Screen::kConversion4:
    case Screen::kConversion5:
    case Screen::kConversion6:
    case Screen::kConversion7:
      // Undoes the menu's mapping: kConversion5 lies 4 after kConversion1, and adding 1 gives
      // option 5.
      return conversionScreen(
          m, static_cast<int>(screen) - static_cast<int>(Screen::kConversion1) + 1);
    case Screen::kReturnPrompt:
      return returnPrompt(m);
    case Screen::kCalculator:
      return calculatorScreen(m);
    case Screen::kReference:
      return referenceScreen(m);
    case Screen::kFarewell:
      // farewellScreen never returns, so this case needs no return of its own.
      farewellScreen(m);
  }
  return Screen::kMainMenu;
}

}  // namespace

void runConverter(Console& console, SoundSystem& sound) {
  Machine machine(console, sound);
  try {
    machine.startUp();
    Screen screen = Screen::kMainMenu;
    // Exceptions other than ProgramEnd are not caught here and pass on to the caller.
    for (;;) screen = nextScreen(machine, screen);
  } catch (const ProgramEnd&) {
    // Every ending comes here once its sound has played out.
  }
}

}  // namespace dulk
