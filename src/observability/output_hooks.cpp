#include "observability/output_hooks.hpp"

#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

#include "observability/dropped_lines.hpp"
#include "observability/line_sink.hpp"
#include "observability/logger_core.hpp"

namespace dbpg::observability {

namespace {

// Formats on the logging thread and queues the line for the output's writer.
class SinkHook final : public Hook {
 public:
  explicit SinkHook(std::shared_ptr<LineSink> sink) : sink_(std::move(sink)) {}
  core::Result<void> Fire(const Entry& entry) override {
    auto line = EntryLine(entry);
    if (!line) return core::Fail(line.error());
    // A drop is counted and announced by the sink; a fatal line waits for room.
    sink_->Offer(std::move(*line), entry.level <= Level::Fatal);
    return {};
  }

 private:
  std::shared_ptr<LineSink> sink_;
};

std::shared_ptr<LineSink> NewFileSink(std::shared_ptr<RotatingFileWriter> writer) {
  return std::make_shared<LineSink>(
      std::string(kOutputFile), [writer = std::move(writer)](std::string_view line) { return writer->Write(line); });
}

// Hooks for the same file share one writer and one writer thread, so a
// re-initialised logger and entries still running on the old hook list never
// rotate the file under each other or reorder its lines.
std::shared_ptr<LineSink> SharedFileSink(const std::string& path, std::uint64_t max_size,
                                         std::shared_ptr<core::BlockingPool> maintenance) {
  static std::mutex mu;
  static std::map<std::pair<std::string, std::uint64_t>, std::weak_ptr<LineSink>> sinks;
  std::lock_guard lock(mu);
  auto& slot = sinks[{path, max_size}];
  if (auto s = slot.lock()) return s;
  auto s = NewFileSink(std::make_shared<RotatingFileWriter>(
      RotatingFileOptions{.path = path, .max_size = max_size, .maintenance = std::move(maintenance)}));
  slot = s;
  return s;
}

std::shared_ptr<LineSink> SharedStdoutSink() {
  static std::mutex mu;
  static std::weak_ptr<LineSink> shared;
  std::lock_guard lock(mu);
  if (auto s = shared.lock()) return s;
  auto s = std::make_shared<LineSink>(std::string(kOutputStdout),
                                      [](std::string_view line) { return WriteAll(STDOUT_FILENO, line); });
  shared = s;
  return s;
}

}  // namespace

std::shared_ptr<Hook> NewFileHook(const std::string& path, std::uint64_t max_size,
                                  std::shared_ptr<core::BlockingPool> maintenance) {
  return std::make_shared<SinkHook>(SharedFileSink(path, max_size, std::move(maintenance)));
}

std::shared_ptr<Hook> NewFileHook(std::shared_ptr<RotatingFileWriter> writer) {
  return std::make_shared<SinkHook>(NewFileSink(std::move(writer)));
}

std::shared_ptr<Hook> NewStdoutHook() { return std::make_shared<SinkHook>(SharedStdoutSink()); }

void FlushLogOutputs(std::chrono::milliseconds bound) { FlushAllSinks(bound); }

}  // namespace dbpg::observability
