#pragma once
// How a fuzz target reports a broken property: what broke and the input that
// broke it, then an abort that libFuzzer records as a finding.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace dbpg::fuzz {

[[noreturn]] inline void Fault(std::string_view what, std::string_view input) {
  std::fprintf(stderr, "%.*s\n[%.*s]\n", static_cast<int>(what.size()), what.data(), static_cast<int>(input.size()),
               input.data());
  std::abort();
}

}  // namespace dbpg::fuzz
