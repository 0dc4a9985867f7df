#pragma once
// The number of threads of this process, as the kernel counts them.

#include <fstream>
#include <string>

namespace dbpg::testing {

inline int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

}  // namespace dbpg::testing
