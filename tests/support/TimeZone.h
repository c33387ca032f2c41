#pragma once
// A test that sets the process time zone (TZ) and has it put back when the case ends.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

class TimeZoneTest : public ::testing::Test {
 protected:
  // A POSIX zone text; it counts west positive ("XYZ-03" is three hours east of UTC).
  void SetZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void SetUp() override {
    if (const char* tz = getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};
