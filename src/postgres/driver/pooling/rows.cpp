/*
 * Turns a leased connection and a statement's first result into rows handed out one by one. The
 * constructor reads the columns from that first result, and Next then returns it as the first row
 * before asking the connection for more. At the end Finish drains the connection and returns the
 * lease; Close does this without waiting, for rows dropped early or failed.
 */
#include "postgres/driver/pooling/rows.hpp"

#include <set>
#include <utility>

#include "postgres/driver/convert/type_names.hpp"
#include "postgres/driver/link/server_error.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres::driver::pooling {

Rows::Rows(Pool::Lease lease, session::ResultPtr first) : lease_(std::move(lease)) {
  const PGresult* r = first.get();
  int n = PQnfields(r);
  columns_.reserve(n);
  for (int i = 0; i < n; ++i) {
    Oid type = PQftype(r, i);
    columns_.push_back(Column{PQfname(r, i), type, convert::TypeName(type)});
  }
  // The views point into columns_, which must not grow while the set is in use. Names a, b, b, a
  // give "b", the first repeat met.
  std::set<std::string_view> seen;
  for (const auto& c : columns_) {
    if (!seen.insert(c.name).second && duplicate_name_.empty()) duplicate_name_ = c.name;
  }
  // A statement without rows arrives as a final result: its columns are kept, and the first Next
  // only drains.
  if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
    pending_ = std::move(first);
    state_ = State::kStreaming;
  } else {
    state_ = State::kEnding;
  }
}

Rows& Rows::operator=(Rows&& other) noexcept {
  if (this != &other) {
    Close();
    lease_ = std::move(other.lease_);
    columns_ = std::move(other.columns_);
    duplicate_name_ = std::move(other.duplicate_name_);
    pending_ = std::move(other.pending_);
    current_ = std::move(other.current_);
    state_ = std::exchange(other.state_, State::kDone);
  }
  return *this;
}

Rows::~Rows() { Close(); }

void Rows::Close() {
  pending_.reset();
  current_.reset();
  if (lease_) {
    // What already arrived is read and dropped; a statement still running is cancelled.
    bool clean = state_ == State::kDone || lease_->DrainNow();
    // Must come before the lease is reset, since Pool::Release keeps a connection that is still
    // reusable.
    if (!clean) lease_->Abandon();
  }
  state_ = State::kDone;
  lease_.Reset();
}

std::optional<std::string_view> Rows::Value(int i) const {
  const PGresult* r = current_.get();
  // Single-row mode puts one row in each result, hence row 0. The view returned is valid until the
  // next call to Next or Close.
  if (r == nullptr || PQgetisnull(r, 0, i) != 0) return std::nullopt;
  return std::string_view(PQgetvalue(r, 0, i), static_cast<std::size_t>(PQgetlength(r, 0, i)));
}

asio::awaitable<core::Result<void>> Rows::Finish(const core::Context& ctx) {
  auto drained = co_await lease_->Drain(ctx);
  if (!drained) {
    Close();
    co_return drained;
  }
  state_ = State::kDone;
  lease_.Reset();
  co_return drained;
}

asio::awaitable<core::Result<bool>> Rows::Next(const core::Context& ctx) {
  current_.reset();
  if (pending_) {
    current_ = std::move(pending_);
    co_return true;
  }
  if (state_ == State::kEnding) {
    if (auto f = co_await Finish(ctx); !f) co_return core::Fail(f.error());
  }
  if (state_ == State::kDone) co_return false;
  auto next = co_await lease_->NextResult(ctx);
  if (!next) {
    Close();
    co_return core::Fail(next.error());
  }
  // A null result means the statement's end has been read, so no drain is needed.
  if (!*next) {
    state_ = State::kDone;
    lease_.Reset();
    co_return false;
  }
  switch (PQresultStatus(next->get())) {
    case PGRES_SINGLE_TUPLE:
      current_ = std::move(*next);
      co_return true;
    case PGRES_FATAL_ERROR: {
      // Copied out before the result is freed; this error is reported even if the drain fails too.
      auto err = link::ErrorFromResult(next->get());
      next->reset();
      (void)co_await Finish(ctx);
      co_return core::Fail(err);
    }
    default: {  // the empty result that ends single-row mode
      next->reset();
      if (auto f = co_await Finish(ctx); !f) co_return core::Fail(f.error());
      co_return false;
    }
  }
}

}  // namespace dbpg::postgres::driver::pooling
