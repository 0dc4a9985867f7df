#include "observability/output_hooks.hpp"

#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

#include "observability/logger_core.hpp"

namespace dbpg::observability {

namespace {

class FileHook final : public Hook {
 public:
  explicit FileHook(std::shared_ptr<RotatingFileWriter> writer) : writer_(std::move(writer)) {}
  core::Result<void> Fire(const Entry& entry) override {
    auto line = FormatEntry(entry);
    if (!line) return core::Fail(line.error());
    return writer_->Write(*line);
  }

 private:
  std::shared_ptr<RotatingFileWriter> writer_;
};

class StdoutHook final : public Hook {
 public:
  core::Result<void> Fire(const Entry& entry) override {
    auto line = FormatEntry(entry);
    if (!line) return core::Fail(line.error());
    return WriteAll(STDOUT_FILENO, *line);
  }
};

std::shared_ptr<RotatingFileWriter> SharedWriter(const std::string& path, std::uint64_t max_size) {
  static std::mutex mu;
  static std::map<std::pair<std::string, std::uint64_t>, std::weak_ptr<RotatingFileWriter>> writers;
  std::lock_guard lock(mu);
  auto& slot = writers[{path, max_size}];
  if (auto w = slot.lock()) return w;
  auto w = std::make_shared<RotatingFileWriter>(RotatingFileOptions{.path = path, .max_size = max_size});
  slot = w;
  return w;
}

}  // namespace

std::shared_ptr<Hook> NewFileHook(const std::string& path, std::uint64_t max_size) {
  return NewFileHook(SharedWriter(path, max_size));
}

std::shared_ptr<Hook> NewFileHook(std::shared_ptr<RotatingFileWriter> writer) {
  return std::make_shared<FileHook>(std::move(writer));
}

std::shared_ptr<Hook> NewStdoutHook() { return std::make_shared<StdoutHook>(); }

}  // namespace dbpg::observability
