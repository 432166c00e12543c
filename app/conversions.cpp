// The seven conversion screens. Every input and result is a single-precision
// variable; the arithmetic runs in extended precision and is rounded once, when
// it is stored. Decimal constants are single-precision values.
#include <string>
#include <string_view>

#include "app/locations.h"
#include "app/machine.h"

namespace dulk {

namespace {

// Each prompt is 35 blanks followed by the unit.
std::string promptFor(std::string_view unit) { return std::string(35, ' ') + std::string(unit); }

float readSingle(Machine& m, std::string_view unit, float* input, uint32_t location) {
  Extended value = m.inputNumber(promptFor(unit), PromptKind::kQuestion);
  *input = m.arith().storeSingle(value);
  m.checkPendingError(location);
  return *input;
}

void printLine(Machine& m, int16_t column, std::string_view label, float value, uint32_t location) {
  m.tabTo(column);
  m.printString(label);
  m.printNumber(value, location);
  m.newLine();
}

// Option 1: litres per 100 km to miles per gallon, imperial and US, with a
// sweep of 22 tones.
Screen litresToMpg(Machine& m) {
  Arithmetic& a = m.arith();
  Variables::Sweep& v = m.vars().option1;
  readSingle(m, "litres/100 km.", &v.input, loc::kConv1Input);
  m.clearScreen();
  v.result1 = a.storeSingle(a.multiply(2.825f, a.divide(100, v.input)));
  m.checkPendingError(loc::kConv1Imperial);
  v.result2 = a.storeSingle(a.multiply(2.352f, a.divide(100, v.input)));
  m.checkPendingError(loc::kConv1Us);
  v.end = a.storeSingle(8.2f);
  v.step = a.storeSingle(-0.2f);
  v.x = a.storeSingle(10.2f);
  m.checkPendingError(loc::kConv1SweepSetUp);
  for (;;) {
    bool done = a.less(v.x, v.end);
    m.checkPendingError(loc::kConv1LoopTest);
    if (done) break;
    m.soundTone(a.storeInt16(a.multiply(25, a.add(36, a.tangent(v.x)))), 0.8f, loc::kConv1TanTone);
    m.checkPendingError(loc::kConv1TanToneCheck);
    m.soundTone(a.storeInt16(a.multiply(50, a.add(20, a.sine(v.x)))), 0.4f, loc::kConv1SinTone);
    m.checkPendingError(loc::kConv1SinToneCheck);
    v.x = a.storeSingle(a.add(v.step, v.x));
  }
  m.blankLine(3);
  printLine(m, 25, "(input) l./100 km.=", v.input, loc::kConv1PrintInput);
  m.blankLine();
  printLine(m, 33, "mpg (imp.)=", v.result1, loc::kConv1PrintImperial);
  m.blankLine();
  printLine(m, 33, "mpg (USA)=", v.result2, loc::kConv1PrintUs);
  m.blankLine(2);
  return Screen::kReturnPrompt;
}

// Option 2: imperial miles per gallon to litres per 100 km, with a sweep of 73 tones.
Screen imperialMpgToLitres(Machine& m) {
  Arithmetic& a = m.arith();
  Variables::Sweep& v = m.vars().option2;
  readSingle(m, "mpg (imp.)", &v.input, loc::kConv2Input);
  m.clearScreen();
  v.result1 = a.storeSingle(a.divide(282.5f, v.input));
  m.checkPendingError(loc::kConv2Result);
  v.end = a.storeSingle(30);
  v.step = a.storeSingle(0.4f);
  v.x = a.storeSingle(1);
  m.checkPendingError(loc::kConv2SweepSetUp);
  for (;;) {
    bool done = a.greater(v.x, v.end);
    m.checkPendingError(loc::kConv2LoopTest);
    if (done) break;
    m.soundTone(a.storeInt16(a.multiply(50, a.add(40, a.sine(v.x)))), 0.2f, loc::kConv2Tone);
    m.checkPendingError(loc::kConv2ToneCheck);
    v.x = a.storeSingle(a.add(v.step, v.x));
  }
  m.blankLine(4);
  printLine(m, 25, "(input) mpg (imp.)=", v.input, loc::kConv2PrintInput);
  m.blankLine();
  printLine(m, 33, "litres/100 km.=", v.result1, loc::kConv2PrintResult);
  m.blankLine(2);
  return Screen::kReturnPrompt;
}

// Options 3 to 7: one script, one formula each.
struct TableRow {
  std::string_view unit;
  bool divides;  // constant / X, otherwise constant * X
  float constant;
  Tune tune;
  std::string_view inputLabel;
  std::string_view resultLabel;
};

constexpr TableRow kTable[5] = {
    {"mpg (USA)", true, 235.2f, Tune::kStaccato1, "(input) mpg (USA)=", "litres/100 km.="},
    {"mpg (imp.)", false, 0.83f, Tune::kCascade5, "(input) mpg (imp.)=", "mpg (USA)="},
    {"mpg (USA)", false, 1.2f, Tune::kUsToImperial, "(input) mpg (USA)=", "mpg (imp.)= "},
    {"km.", false, 0.6213f, Tune::kKmToMiles, "(input) km.=", "miles="},
    {"miles", false, 1.6093f, Tune::kMilesToKm, "(input) miles=", "km.="},
};

Screen tableConversion(Machine& m, int option) {
  Arithmetic& a = m.arith();
  const TableRow& row = kTable[option - 3];
  Variables::Simple& v = m.vars().options3to7[option - 3];
  readSingle(m, row.unit, &v.input, loc::table(option, loc::kTableInput));
  m.clearScreen();
  v.result = a.storeSingle(row.divides ? a.divide(row.constant, v.input)
                                       : a.multiply(row.constant, v.input));
  m.checkPendingError(loc::table(option, loc::kTableResult));
  m.playTune(row.tune, loc::table(option, loc::kTableTune));
  m.blankLine(4);
  printLine(m, 25, row.inputLabel, v.input, loc::table(option, loc::kTablePrintInput));
  m.blankLine();
  m.tabTo(33);
  m.printString(row.resultLabel);
  m.printNumber(v.result, loc::table(option, loc::kTablePrintResult));
  if (option == 5) {
    // The result line is ended by the first of three blank lines.
    m.blankLine(3);
  } else {
    m.newLine();
    m.blankLine(2);
  }
  return Screen::kReturnPrompt;
}

}  // namespace

Screen conversionScreen(Machine& m, int option) {
  if (option == 1) return litresToMpg(m);
  if (option == 2) return imperialMpgToLitres(m);
  return tableConversion(m, option);
}

}  // namespace dulk
