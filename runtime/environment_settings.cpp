/*
 * Copies three environment variables into optional strings that the result owns, so later
 * environment changes don't affect it.
 */
#include "runtime/environment_settings.h"

#include <cstdlib>

namespace dulk {

namespace {

std::optional<std::string> readSetting(const char* name) {
  const char* value = std::getenv(name);
  // Only an unset variable gives nullopt; one set to nothing gives an empty string.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

EnvironmentSettings readEnvironmentSettings() {
  EnvironmentSettings settings;
  settings.cgaSnowCheck = readSetting("CGASNOWCHK");
  settings.hercules = readSetting("HERC");
  settings.coprocessor = readSetting("87");
  return settings;
}

}  // namespace dulk
