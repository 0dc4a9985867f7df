#pragma once
// The process's default logger: plain lines on standard error, usable before
// the system logger is configured.

#include <string_view>

namespace dbpg::config {

void DefaultLog(std::string_view level, std::string_view message);

}  // namespace dbpg::config
