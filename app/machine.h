// What every screen script uses: the console, sound and run-time operations as
// statements of the program, and the program-wide variables. Statements that can
// raise an error at once (a colour code, a tune, a tone, printing a number) take
// the location of their place in the program; checkPendingError takes its own.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/tune_table.h"
#include "console/console.h"
#include "runtime/arithmetic.h"
#include "runtime/pending_error.h"
#include "runtime/run_control.h"
#include "sound/audio_output.h"
#include "sound/tune_player.h"

namespace dulk {

// The screens, named as the program names them; control moves by jumps.
enum class Screen {
  kMainMenu,
  kConversion1,
  kConversion2,
  kConversion3,
  kConversion4,
  kConversion5,
  kConversion6,
  kConversion7,
  kReturnPrompt,
  kCalculator,
  kReference,
  kFarewell,
};

// The program-wide variables. Each screen writes only its own.
struct Variables {
  int16_t selection = 0;  // the menu's Selection

  struct Sweep {  // options 1 and 2
    float input = 0;
    float result1 = 0;
    float result2 = 0;
    float end = 0;
    float step = 0;
    float x = 0;  // the sweep variable
  };
  Sweep option1;
  Sweep option2;

  struct Simple {  // options 3 to 7
    float input = 0;
    float result = 0;
  };
  Simple options3to7[5];

  double returnAnswer = 0;

  float quantity = 0;
  float factor = 0;
  float product = 0;
  double calculatorAnswer = 0;

  double referenceAnswer = 0;
};

class Machine : private EndServices {
 public:
  Machine(Console& console, SoundSystem& sound);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Start-up: the environment settings and the tune table.
  void startUp();

  // Console statements.
  void clearScreen() { console_.clearScreen(); }
  void setColor(int16_t code, uint32_t location);
  void printString(std::string_view text) { console_.printString(text); }
  void printNumber(float value, uint32_t location);
  void tabTo(int16_t column) { console_.tabTo(column); }
  void newLine() { console_.newLine(); }
  // printString of the empty string, then newLine.
  void blankLine(int count = 1);
  // inputNumber; the end of input ends the program as endProgram does.
  Extended inputNumber(std::string_view prompt, PromptKind kind);

  // Sound statements.
  void playTune(Tune tune, uint32_t location);
  void soundTone(int16_t frequency, float durationTicks, uint32_t location);

  // Run-time control.
  void checkPendingError(uint32_t location) { run_.checkPendingError(location); }
  [[noreturn]] void endProgram() { run_.endProgram(); }

  Arithmetic& arith() { return arith_; }
  Variables& vars() { return vars_; }

 private:
  // EndServices.
  void waitForQueuedSound() override;
  void finishSound() override;
  void startReport() override;
  void writeReportText(std::string_view text) override;

  Console& console_;
  SoundSystem& sound_;
  PendingError pending_;
  Arithmetic arith_{pending_};
  RunControl run_{pending_, *this};
  TuneTable tunes_;
  TunePlayer player_;
  Variables vars_;
};

// The screens: each runs its script and names the screen that comes next, or
// ends the program.
Screen mainMenu(Machine& m);
Screen conversionScreen(Machine& m, int option);
Screen returnPrompt(Machine& m);
Screen calculatorScreen(Machine& m);
Screen referenceScreen(Machine& m);
[[noreturn]] void farewellScreen(Machine& m);

}  // namespace dulk
