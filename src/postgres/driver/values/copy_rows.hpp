#pragma once
// The rows of one statement read through COPY (…) TO STDOUT in text form:
// one buffer per row instead of a result per row. The statement is described
// first, for its column names and types, and run only when the server accepts
// it inside COPY; otherwise nothing has run and the caller reads it the usual
// way. Values come out as the same texts a row-by-row read gives.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "postgres/driver/pooling/pool.hpp"
#include "postgres/driver/pooling/rows.hpp"

namespace dbpg::postgres::driver::values {

class CopyRows {
 public:
  using Field = std::optional<std::string_view>;

  // The rows of `sql`, or nullopt when the statement cannot run inside COPY
  // (it returns no rows, or the server refuses it before running it).
  static boost::asio::awaitable<core::Result<std::optional<CopyRows>>> Start(const core::Context& ctx,
                                                                             pooling::Pool& pool,
                                                                             const std::string& sql);

  CopyRows(CopyRows&&) noexcept = default;
  CopyRows& operator=(CopyRows&&) noexcept = default;
  ~CopyRows();

  [[nodiscard]] const std::vector<pooling::Column>& Columns() const { return columns_; }

  // Advances to the next row: true for a row, false at the end. An error
  // (also one after rows, or the end of ctx) ends the rows.
  boost::asio::awaitable<core::Result<bool>> Next(const core::Context& ctx);

  // Advances to the next row when it has arrived, without waiting: true for
  // a row, false when Next has to wait (or to read the statement's outcome).
  // An error ends the rows as Next's would.
  core::Result<bool> NextNow();

  // The current row's fields, one per column; valid until the next Next.
  [[nodiscard]] std::span<const Field> Fields() const { return fields_; }

  // Gives the connection back, or gives it up when the statement is still running.
  void Close();

 private:
  CopyRows(pooling::Pool::Lease lease, std::vector<pooling::Column> columns);
  bool Split();
  // Makes `line` the current row; false at the end of the data.
  core::Result<bool> Take(session::Connection::CopyLine line);

  pooling::Pool::Lease lease_;
  std::vector<pooling::Column> columns_;
  session::Connection::CopyLine line_;
  std::string unescaped_;  // fields that held escapes, decoded
  std::vector<Field> fields_;
  bool ended_ = false;  // the data ended; the statement's outcome is still to read
  bool done_ = false;
};

// One COPY text field with its escapes decoded, appended to `out`.
void UnescapeCopyField(std::string_view field, std::string& out);

}  // namespace dbpg::postgres::driver::values
