#pragma once
// Owning handle of a libpq result.

#include <memory>

#include <libpq-fe.h>

namespace dbpg::postgres::driver::session {

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultFree>;

}  // namespace dbpg::postgres::driver::session
