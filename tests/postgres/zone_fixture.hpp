#pragma once
// A test that sets the process time zone; the zone in force before it comes
// back afterwards.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "postgres/driver/convert/time_text.hpp"
#include "postgres/driver/link/session_setup.hpp"

namespace dbpg::testing {

class ZoneTest : public ::testing::Test {
 protected:
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
    postgres::driver::convert::ForgetZoneOffsets();
    postgres::driver::link::RereadProcessTimeZone();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    postgres::driver::convert::ForgetZoneOffsets();
    postgres::driver::link::RereadProcessTimeZone();
  }

 private:
  std::optional<std::string> saved_ = std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

}  // namespace dbpg::testing
