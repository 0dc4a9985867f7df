#pragma once
// Capabilities of a data-source use case. Every source implements Interface;
// the optional capabilities derive from it virtually, and handlers ask for them
// with dynamic_cast at run time.
//
// Coroutine arguments are references: callers keep them alive until the call
// completes. Work that outlives the call (the load-data producer) copies them.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/chan.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "wire/plugin_client/connect_request.hpp"
#include "wire/plugin_client/get_columns.hpp"
#include "wire/plugin_client/info_response.hpp"
#include "wire/plugin_client/load_data.hpp"

namespace dbpg::plugin_use_case {

// The producer encodes rows as it reads them and hands them over in pieces,
// so that a chunk of any size streams in bounded memory. A chunk is one or
// more pieces; the last one ends it (and, with `complete`, the stream). The
// consumer closes a chunk cut short by an error as a valid line.
struct RowsPiece {
  std::string rows;  // whole row objects, each after the first of its chunk led by ','
  bool ends_chunk = false;
  bool complete = false;
};

// The two unbuffered channels of one load. The producer and the consumer both
// hold them, so neither outlives the other's use. Contract of the producer:
// zero or more pieces, then exactly one piece with `complete` or one error,
// then nothing; it never closes a channel; when the context passed to LoadData
// ends it gives up any pending send and releases its resources.
struct LoadDataChannels {
  std::shared_ptr<core::Chan<RowsPiece>> pieces;
  std::shared_ptr<core::Chan<core::Error>> errors;
};

class Interface {
 public:
  virtual ~Interface();

  virtual boost::asio::awaitable<core::Result<void>> CheckConnection(
      const core::Context& ctx, const wire::plugin_client::ConnectRequest& req) = 0;
  virtual boost::asio::awaitable<core::Result<wire::plugin_client::GetColumnsResponse>> GetColumns(
      const core::Context& ctx, const wire::plugin_client::GetColumnsRequest& req) = 0;
  // Never fails and touches no database.
  virtual wire::plugin_client::InfoResponse Info(const core::Context& ctx) = 0;
  // Returns at once; the rows are produced by a task of its own on the
  // caller's executor until ctx ends.
  virtual boost::asio::awaitable<LoadDataChannels> LoadData(const core::Context& ctx,
                                                            const wire::plugin_client::LoadDataRequest& req) = 0;
};

}  // namespace dbpg::plugin_use_case
