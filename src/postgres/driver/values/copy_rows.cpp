#include "postgres/driver/values/copy_rows.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "postgres/driver/convert/type_names.hpp"
#include "postgres/driver/link/server_error.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres::driver::values {

namespace {

int OctalDigit(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<pooling::Column> ColumnsOf(const PGresult* r) {
  std::vector<pooling::Column> columns;
  const int n = PQnfields(r);
  columns.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const Oid type = PQftype(r, i);
    columns.push_back(pooling::Column{PQfname(r, i), type, convert::TypeName(type)});
  }
  return columns;
}

// The first tab or backslash of `s` from `i` on, or its size, eight bytes at
// a time: most fields are short, and a call of memchr per field cost more
// than the search itself.
std::size_t NextTabOrEscape(std::string_view s, std::size_t i) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, s.data() + i, 8);
      const std::uint64_t tab = word ^ (kOnes * '\t');
      const std::uint64_t escape = word ^ (kOnes * '\\');
      // A zero byte of either marks a match; the lowest marked byte is always a true one.
      const std::uint64_t hit = (((tab - kOnes) & ~tab) | ((escape - kOnes) & ~escape)) & kHigh;
      if (hit != 0) return i + static_cast<std::size_t>(std::countr_zero(hit)) / 8;
    }
  }
  for (; i < s.size(); ++i) {
    if (s[i] == '\t' || s[i] == '\\') return i;
  }
  return s.size();
}

}  // namespace

void UnescapeCopyField(std::string_view field, std::string& out) {
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c != '\\' || i + 1 == field.size()) {
      out += c;
      continue;
    }
    const char e = field[++i];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case 'x': {
        int v = 0, digits = 0;
        while (digits < 2 && i + 1 < field.size() && HexDigit(field[i + 1]) >= 0)
          v = v * 16 + HexDigit(field[++i]), ++digits;
        if (digits == 0) {
          out += 'x';
        } else {
          out += static_cast<char>(v);
        }
        break;
      }
      default:
        if (OctalDigit(e) >= 0) {
          int v = OctalDigit(e);
          for (int digits = 1; digits < 3 && i + 1 < field.size() && OctalDigit(field[i + 1]) >= 0; ++digits) {
            v = v * 8 + OctalDigit(field[++i]);
          }
          out += static_cast<char>(v);
        } else {
          out += e;  // "\\" and any other escaped byte stand for themselves
        }
    }
  }
}

CopyRows::CopyRows(pooling::Pool::Lease lease, std::vector<pooling::Column> columns)
    : lease_(std::move(lease)), columns_(std::move(columns)) {
  fields_.resize(columns_.size());
}

CopyRows::~CopyRows() { Close(); }

void CopyRows::Close() {
  line_ = {};
  if (lease_ && !done_) lease_->Abandon();
  lease_.Reset();
  done_ = true;
}

namespace {

// Ends a transaction that produced no rows; a connection that cannot end it is given up.
asio::awaitable<void> RollBack(const core::Context& ctx, session::Connection& conn) {
  if (auto ended = co_await conn.EndTransaction(ctx, false); !ended) conn.Abandon();
}

}  // namespace

// The describe and the COPY share one transaction, so a transaction-pooling
// proxy runs both on one server session: the column names read are the
// statement's own. The transaction ends with the data (Next).
asio::awaitable<core::Result<std::optional<CopyRows>>> CopyRows::Start(const core::Context& ctx, pooling::Pool& pool,
                                                                       const std::string& sql) {
  using Out = std::optional<CopyRows>;
  auto lease = co_await pool.Acquire(ctx);
  if (!lease) co_return core::Fail(lease.error());
  session::Connection& conn = **lease;
  // A statement the server rejects is left to the usual way, which reports
  // it as ever; so is one where no transaction can be opened (a pooler
  // that pools single statements refuses them).
  auto described = co_await conn.DescribeInTransaction(ctx, sql);
  if (!described || PQnfields(described->get()) == 0) {
    if (ctx.Done()) co_return core::Fail(ctx.Err());
    co_await RollBack(ctx, conn);
    co_return Out{};
  }
  CopyRows rows(std::move(*lease), ColumnsOf(described->get()));
  // The line feed ends a trailing "--" comment of the statement.
  if (auto sent = co_await conn.SendCopyOut(ctx, "COPY (" + sql + "\n) TO STDOUT"); !sent) {
    co_return core::Fail(sent.error());
  }
  auto first = co_await conn.NextResult(ctx);
  if (!first) co_return core::Fail(first.error());
  if (PQresultStatus(first->get()) == PGRES_COPY_OUT) co_return Out(std::move(rows));
  // Refused before it ran (a statement COPY does not take): nothing happened.
  first->reset();
  if (auto drained = co_await conn.Drain(ctx); !drained) co_return core::Fail(drained.error());
  co_await RollBack(ctx, conn);
  rows.done_ = true;
  co_return Out{};
}

bool CopyRows::Split() {
  std::string_view line(line_.data.get(), line_.size);
  if (line.ends_with('\n')) line.remove_suffix(1);
  bool decoding = false;  // unescaped_ holds this line's decoded fields
  std::size_t start = 0;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // One pass finds the field's end and whether it holds an escape (or is NULL).
    std::size_t end = start;
    bool escaped = false;
    while ((end = NextTabOrEscape(line, end)) < line.size() && line[end] == '\\') {
      escaped = true;
      end = std::min(end + 2, line.size());  // COPY writes a tab in a value as \t: the escaped byte is not one
    }
    if ((end == line.size()) != (i + 1 == fields_.size())) return false;
    const std::string_view field = line.substr(start, end - start);
    start = end + 1;
    if (!escaped) {
      fields_[i] = field;
    } else if (field == "\\N") {
      fields_[i] = std::nullopt;
    } else {
      if (!std::exchange(decoding, true)) {
        unescaped_.clear();
        unescaped_.reserve(line.size());  // decoding never grows a field: views into it stay valid
      }
      const std::size_t at = unescaped_.size();
      UnescapeCopyField(field, unescaped_);
      fields_[i] = std::string_view(unescaped_).substr(at);
    }
  }
  return true;
}

core::Result<bool> CopyRows::Take(session::Connection::CopyLine line) {
  line_ = std::move(line);
  if (!line_.data) {
    ended_ = true;
    return false;
  }
  if (!Split()) {
    Close();
    return core::Fail("a COPY line does not hold one field per column");
  }
  return true;
}

core::Result<bool> CopyRows::NextNow() {
  if (done_ || ended_) return false;
  session::Connection::CopyLine line;
  auto now = lease_->CopyLineNow(line);
  if (!now) {
    Close();
    return core::Fail(now.error());
  }
  if (!*now) return false;
  return Take(std::move(line));
}

asio::awaitable<core::Result<bool>> CopyRows::Next(const core::Context& ctx) {
  if (done_) co_return false;
  if (!ended_) {
    auto line = co_await lease_->NextCopyLine(ctx);
    if (!line) {
      Close();
      co_return core::Fail(line.error());
    }
    auto row = Take(std::move(*line));
    if (!row || *row) co_return row;
  }
  // The end of the data: the statement's outcome follows.
  std::optional<core::Error> failed;
  while (true) {
    auto next = co_await lease_->NextResult(ctx);
    if (!next) {
      Close();
      co_return core::Fail(next.error());
    }
    if (!*next) break;
    if (PQresultStatus(next->get()) == PGRES_FATAL_ERROR && !failed) failed = link::ErrorFromResult(next->get());
  }
  // The end is reported once the transaction is committed: what the
  // statement wrote (a data-modifying WITH) is kept before the caller hears of success.
  if (!failed) {
    if (auto committed = co_await lease_->EndTransaction(ctx, true); !committed) failed = committed.error();
  }
  done_ = true;
  lease_.Reset();  // a failed transaction leaves the connection unusable: it is closed
  if (failed) co_return core::Fail(*failed);
  co_return false;
}

}  // namespace dbpg::postgres::driver::values
