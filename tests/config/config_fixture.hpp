#pragma once
// A clean environment and a scratch directory for loader tests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace dbpg::config::testing {

class ConfigFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Variables of the outer environment must not leak into the cases.
    std::vector<std::string> ours;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      if (entry.starts_with("KARDOVENTE_PLUGIN_POSTGRES_")) ours.push_back(entry.substr(0, entry.find('=')));
    }
    for (const auto& name : ours) Set(name, std::nullopt);
    char tmpl[] = "/tmp/dbpg-config-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }

  void TearDown() override {
    for (const auto& [name, old] : saved_) {
      if (old) {
        setenv(name.c_str(), old->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::filesystem::remove_all(dir_);
  }

  // Sets (or with nullopt removes) a variable until the test ends.
  void Set(const std::string& name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

  std::string File(const std::string& name, const std::string& text) {
    auto path = (dir_ / name).string();
    std::ofstream(path) << text;
    return path;
  }

  std::filesystem::path dir_;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace dbpg::config::testing
