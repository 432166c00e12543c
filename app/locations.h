// Error locations: every place in the screens that checks for a pending error or
// can raise an error at once has its own fixed number, counted in the order of
// the program's text. The error report shows it after "at pgm-ctr:".
#pragma once

#include <cstdint>

namespace dulk {

namespace loc {

// Main menu.
constexpr uint32_t kMenuColorTitle = 10;
constexpr uint32_t kMenuTune = 11;
constexpr uint32_t kMenuColorFrame = 12;
constexpr uint32_t kMenuColorChoose = 13;
constexpr uint32_t kMenuColorPrompt = 14;
constexpr uint32_t kMenuSelection = 15;

// Option 1: litres per 100 km to miles per gallon.
constexpr uint32_t kConv1Input = 100;
constexpr uint32_t kConv1Imperial = 101;
constexpr uint32_t kConv1Us = 102;
constexpr uint32_t kConv1SweepSetUp = 103;
constexpr uint32_t kConv1LoopTest = 104;
constexpr uint32_t kConv1TanTone = 105;
constexpr uint32_t kConv1TanToneCheck = 106;
constexpr uint32_t kConv1SinTone = 107;
constexpr uint32_t kConv1SinToneCheck = 108;
constexpr uint32_t kConv1PrintInput = 109;
constexpr uint32_t kConv1PrintImperial = 110;
constexpr uint32_t kConv1PrintUs = 111;

// Option 2: imperial miles per gallon to litres per 100 km.
constexpr uint32_t kConv2Input = 200;
constexpr uint32_t kConv2Result = 201;
constexpr uint32_t kConv2SweepSetUp = 202;
constexpr uint32_t kConv2LoopTest = 203;
constexpr uint32_t kConv2Tone = 204;
constexpr uint32_t kConv2ToneCheck = 205;
constexpr uint32_t kConv2PrintInput = 206;
constexpr uint32_t kConv2PrintResult = 207;

// Options 3 to 7 share one script: option N uses N * 100 + these offsets.
constexpr uint32_t kTableInput = 0;
constexpr uint32_t kTableResult = 1;
constexpr uint32_t kTableTune = 2;
constexpr uint32_t kTablePrintInput = 3;
constexpr uint32_t kTablePrintResult = 4;

// Return prompt.
constexpr uint32_t kReturnColor = 800;
constexpr uint32_t kReturnAnswer = 801;
constexpr uint32_t kReturnCompare = 802;
constexpr uint32_t kReturnTune = 803;

// Calculator.
constexpr uint32_t kCalcColorTitle = 900;
constexpr uint32_t kCalcTune = 901;
constexpr uint32_t kCalcColorTable = 902;
constexpr uint32_t kCalcColorPrompt = 903;
constexpr uint32_t kCalcQuantity = 904;
constexpr uint32_t kCalcFactor = 905;
constexpr uint32_t kCalcProduct = 906;
constexpr uint32_t kCalcPrintProduct = 907;
constexpr uint32_t kCalcColorAgain = 908;
constexpr uint32_t kCalcAnswer = 909;
constexpr uint32_t kCalcIsOne = 910;
constexpr uint32_t kCalcAtLeastTwo = 911;
constexpr uint32_t kCalcIsZero = 912;
constexpr uint32_t kCalcReturnTune = 913;

// Reference page.
constexpr uint32_t kRefColorTitle = 1000;
constexpr uint32_t kRefTune1 = 1001;
constexpr uint32_t kRefTune2 = 1002;
constexpr uint32_t kRefTune3 = 1003;
constexpr uint32_t kRefTune4 = 1004;
constexpr uint32_t kRefColorPage = 1005;
constexpr uint32_t kRefColorPrompt = 1006;
constexpr uint32_t kRefAnswer = 1007;
constexpr uint32_t kRefCompare = 1008;
constexpr uint32_t kRefReturnTune = 1009;

// Farewell.
constexpr uint32_t kFarewellColor = 1100;
constexpr uint32_t kFarewellTune2 = 1101;
constexpr uint32_t kFarewellTune3 = 1102;
constexpr uint32_t kFarewellTune4 = 1103;
constexpr uint32_t kFarewellTune5 = 1104;

// The location of a place in the shared script of options 3 to 7.
constexpr uint32_t table(int option, uint32_t offset) {
  return static_cast<uint32_t>(option) * 100 + offset;
}

}  // namespace loc

}  // namespace dulk
