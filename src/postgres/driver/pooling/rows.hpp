#pragma once
// The result rows of one statement, read one at a time from the server. Rows
// owns the connection it reads from: it frees its result first and then gives
// the connection back; a statement left unfinished is cancelled and its
// connection closed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libpq-fe.h>
#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "postgres/driver/pooling/pool.hpp"
#include "postgres/driver/session/pg_result.hpp"

namespace dbpg::postgres::driver::pooling {

struct Column {
  std::string name;
  Oid type = 0;
  std::string type_name;  // see TypeName
};

class Rows {
 public:
  Rows() = default;
  Rows(Pool::Lease lease, session::ResultPtr first);
  Rows(Rows&&) noexcept = default;
  Rows& operator=(Rows&& other) noexcept;
  ~Rows();

  [[nodiscard]] const std::vector<Column>& Columns() const { return columns_; }
  // The first column name that occurs twice; empty when all differ.
  [[nodiscard]] const std::string& DuplicateName() const { return duplicate_name_; }

  // Advances to the next row: true for a row, false at the end. An error
  // (also one that arrives after rows, or the end of ctx) ends the rows.
  boost::asio::awaitable<core::Result<bool>> Next(const core::Context& ctx);

  // The current row's value of column `i` in text form; nullopt for NULL.
  [[nodiscard]] std::optional<std::string_view> Value(int i) const;

  // Frees the result and gives the connection back (or closes it).
  void Close();

 private:
  // Reads up to the end of the statement once its last row has come.
  boost::asio::awaitable<core::Result<void>> Finish(const core::Context& ctx);

  enum class State {
    kStreaming,  // more results may come
    kEnding,     // the last result came, the end of the statement has not been read
    kDone,       // the connection went back
  };

  Pool::Lease lease_;  // released last
  std::vector<Column> columns_;
  std::string duplicate_name_;
  session::ResultPtr pending_;  // first row, read by Query
  session::ResultPtr current_;
  State state_ = State::kDone;
};

}  // namespace dbpg::postgres::driver::pooling
