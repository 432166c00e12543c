// The three environment settings read at start-up. CGASNOWCHK and HERC governed
// display-adapter timing and 87 the use of a floating-point coprocessor; on a
// Linux terminal with x86-64 hardware arithmetic none of them changes what is
// shown or computed, so the program reads them and then uses none of them.
#pragma once

#include <optional>
#include <string>

namespace dulk {

struct EnvironmentSettings {
  std::optional<std::string> cgaSnowCheck;  // CGASNOWCHK
  std::optional<std::string> hercules;      // HERC
  std::optional<std::string> coprocessor;   // 87
};

EnvironmentSettings readEnvironmentSettings();

}  // namespace dulk
