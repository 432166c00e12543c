/*
 * Sets up one empty, one removed and one filled environment variable, checks what
 * readEnvironmentSettings returns for them, and restores the previous values when the guards leave
 * scope.
 */
#include "runtime/environment_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace dulk {
namespace {

// Sets or removes one environment variable and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string because setenv or unsetenv may invalidate the pointer from getenv; old_
    // stays empty if the variable was absent.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the guard, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(EnvironmentSettings, ReadsEachSettingByItsNameAndTellsAbsentFromEmpty) {
  ScopedEnv cga("CGASNOWCHK", "");
  ScopedEnv herc("HERC", nullptr);
  ScopedEnv coprocessor("87", "No");
  const EnvironmentSettings settings = readEnvironmentSettings();
  EXPECT_EQ(settings.cgaSnowCheck, std::optional<std::string>(""));
  EXPECT_EQ(settings.hercules, std::nullopt);
  EXPECT_EQ(settings.coprocessor, std::optional<std::string>("No"));
}

}  // namespace
}  // namespace dulk
