#pragma once
// Capability: export of streamed rows into files and archives.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "plugin_use_case/interface.hpp"

namespace dbpg::plugin_use_case {

struct ColumnInfo {
  std::string Name;
  std::string ColumnType;
};

// One row of an export body: values in column order.
using ExportRow = std::vector<boost::json::value>;

// The receiving end of the rows of an export body.
class RowReceiver {
 public:
  virtual ~RowReceiver();
  // The next row; none once the rows have ended (or ctx ended).
  virtual boost::asio::awaitable<std::optional<ExportRow>> Receive(const core::Context& ctx) = 0;
};

struct ExportParams {
  std::vector<ColumnInfo> ColumnsInfo;
  std::shared_ptr<RowReceiver> RowsChan;
};

struct ArchiveParams {
  std::string ID;
  std::string NewPageName;
};

// A stream of bytes that the caller closes.
class ReadCloser {
 public:
  virtual ~ReadCloser();
  // Up to buf.size() bytes; 0 at the end.
  virtual boost::asio::awaitable<core::Result<std::size_t>> Read(const core::Context& ctx, std::span<char> buf) = 0;
  virtual boost::asio::awaitable<core::Result<void>> Close() = 0;
};

// A row whose number of values differs from the number of columns; travels
// as core::Error::Of(ColumnNumberMismatchError{...}), possibly wrapped.
struct ColumnNumberMismatchError {
  std::int64_t NumOfColumnsExpected = 0;
  std::int64_t NumOfColumnsActual = 0;
  [[nodiscard]] std::string Text() const;
};

// "archive not exist or in use"; compared by identity.
const core::Error& ErrArchiveNotExistOrInUse();

class ExporterInterface : public virtual Interface {
 public:
  ~ExporterInterface() override;

  virtual boost::asio::awaitable<core::Result<std::string>> CreateArchive(const core::Context& ctx) = 0;
  virtual boost::asio::awaitable<core::Result<void>> ExportToArchive(const core::Context& ctx,
                                                                     const ArchiveParams& archive,
                                                                     const ExportParams& params) = 0;
  virtual boost::asio::awaitable<core::Result<std::unique_ptr<ReadCloser>>> Export(const core::Context& ctx,
                                                                                   const ExportParams& params) = 0;
  virtual boost::asio::awaitable<core::Result<std::unique_ptr<ReadCloser>>> DownloadArchive(const core::Context& ctx,
                                                                                            const std::string& id) = 0;
};

}  // namespace dbpg::plugin_use_case
