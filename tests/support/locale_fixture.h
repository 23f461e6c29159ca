// A process locale with a decimal comma, as hosts commonly switch to at
// start-up: the plug-in's number texts must not follow it.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>

namespace testing_locale {

constexpr const char* kNoDecimalCommaLocale =
    "the de_DE.UTF-8 locale is not available here (tools/setup.sh generates it); "
    "locale independence is not checked on this machine";

// Switches the whole process for its lifetime (or until restore()).
class ScopedDecimalCommaLocale {
 public:
  ScopedDecimalCommaLocale() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    saved_ = current != nullptr ? current : "C";
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) {
        active_ = true;
        return;
      }
    }
  }
  ~ScopedDecimalCommaLocale() { restore(); }
  ScopedDecimalCommaLocale(const ScopedDecimalCommaLocale&) = delete;
  ScopedDecimalCommaLocale& operator=(const ScopedDecimalCommaLocale&) = delete;

  bool active() const { return active_; }
  void restore() {
    if (active_) std::setlocale(LC_ALL, saved_.c_str());
    active_ = false;
  }

 private:
  std::string saved_;
  bool active_ = false;
};

// The same for a whole test; skipped where no such locale is installed.
class DecimalCommaLocale : public testing::Test {
 protected:
  void SetUp() override {
    locale_.emplace();
    if (!locale_->active()) GTEST_SKIP() << kNoDecimalCommaLocale;
  }
  void TearDown() override { locale_.reset(); }

 private:
  std::optional<ScopedDecimalCommaLocale> locale_;
};

}  // namespace testing_locale
