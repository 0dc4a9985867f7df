#pragma once
// The process's default logger: plain lines on standard error at level info,
// for code that runs before the system logger is set up (configuration
// loading) or that must not depend on it (the retry backoff's fallback).

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "observability/level.hpp"

namespace dbpg::observability {

// Writes `time="..." level=<level> msg=<message>` as one line when `level` is info or more severe.
void DefaultLog(Level level, std::string_view message);

inline void DefaultLogInfo(std::string_view message) { DefaultLog(Level::Info, message); }
inline void DefaultLogError(std::string_view message) { DefaultLog(Level::Error, message); }

template <class... A>
void DefaultLogInfof(fmt::format_string<A...> f, A&&... a) {
  DefaultLog(Level::Info, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace dbpg::observability
