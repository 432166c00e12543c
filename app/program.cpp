#include "app/program.h"

#include <string>

#include "app/machine.h"
#include "runtime/environment_settings.h"
#include "sound/tone.h"

namespace dulk {

Machine::Machine(Console& console, SoundSystem& sound)
    : console_(console),
      sound_(sound),
      player_(sound, [this](uint32_t index) { return tunes_.lookup(index); }) {}

void Machine::startUp() {
  // The display-adapter and coprocessor settings are read and change nothing.
  (void)readEnvironmentSettings();
  setArithmeticEnvironment();
  tunes_.store();
}

void Machine::setColor(int16_t code, uint32_t location) {
  if (!console_.setColor(code)) run_.raiseError(5, location);
}

void Machine::printNumber(float value, uint32_t location) {
  if (!console_.printNumber(value)) run_.raiseError(6, location);
}

void Machine::blankLine(int count) {
  for (int i = 0; i < count; ++i) {
    console_.printString("");
    console_.newLine();
  }
}

long double Machine::inputNumber(std::string_view prompt, PromptKind kind) {
  std::optional<long double> value = console_.inputNumber(prompt, kind);
  if (!value) run_.endProgram();
  return *value;
}

void Machine::playTune(Tune tune, uint32_t location) {
  if (uint16_t error = player_.playTune(TuneTable::cue(tune))) run_.raiseError(error, location);
}

void Machine::soundTone(int16_t frequency, float durationTicks, uint32_t location) {
  if (uint16_t error = dulk::soundTone(sound_, frequency, durationTicks)) {
    run_.raiseError(error, location);
  }
}

void Machine::waitForQueuedSound() { sound_.waitWhilePlaying(); }

void Machine::finishSound() { sound_.finishSound(); }

void Machine::writeErrorReport(uint16_t number, uint32_t location) {
  console_.setAttribute(0x07);
  console_.newLine();
  console_.writeText("Error");
  console_.writeText(" " + std::to_string(number));
  console_.writeText(" at pgm-ctr:");
  console_.writeText(" " + std::to_string(location));
}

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
      return conversionScreen(
          m, static_cast<int>(screen) - static_cast<int>(Screen::kConversion1) + 1);
    case Screen::kReturnPrompt:
      return returnPrompt(m);
    case Screen::kCalculator:
      return calculatorScreen(m);
    case Screen::kReference:
      return referenceScreen(m);
    case Screen::kFarewell:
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
    for (;;) screen = nextScreen(machine, screen);
  } catch (const ProgramEnd&) {
    // Every ending comes here once its sound has played out.
  }
}

}  // namespace dulk
