#pragma once
// One output of the log pipeline: a writer thread of its own fed through a
// bounded queue. Offering a line never blocks: what does not fit is dropped
// and counted, so a slow or stuck output (a pipe nobody reads, a full disk)
// costs neither the callers their time nor the other outputs their lines.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace dbpg::observability {

// A formatted line, shared by every output that writes it.
using LinePtr = std::shared_ptr<const std::string>;

struct SinkLimits {
  std::size_t max_lines = 10000;
  std::size_t max_bytes = 16u << 20;
};

class LineSink {
 public:
  using WriteFn = std::function<core::Result<void>(std::string_view)>;

  // `output` names the output in drop counts and announcements.
  LineSink(std::string output, WriteFn write, SinkLimits limits = {});
  LineSink(const LineSink&) = delete;
  LineSink& operator=(const LineSink&) = delete;
  // Drains for a short while, then leaves the thread to finish on its own:
  // a write that never returns does not hold the destructor.
  ~LineSink();

  // Queues `line`; false when it was dropped because the queue is full.
  // With `keep` (a fatal line) it waits up to a second for room first.
  bool Offer(LinePtr line, bool keep = false);
  // Waits until every line offered before the call is written (or dropped), or until `deadline`.
  bool Flush(std::chrono::steady_clock::time_point deadline);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Flushes every live sink within `bound` in total (process end, fatal line).
void FlushAllSinks(std::chrono::milliseconds bound);

}  // namespace dbpg::observability
