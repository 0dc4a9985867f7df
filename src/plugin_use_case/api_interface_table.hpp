#pragma once
// Capability: the contents of one dataset as a table.

#include <boost/asio/awaitable.hpp>

#include "plugin_use_case/interface.hpp"
#include "wire/plugin_client/dataset.hpp"

namespace dbpg::plugin_use_case {

class ApiInterfaceTable : public virtual Interface {
 public:
  ~ApiInterfaceTable() override;

  virtual boost::asio::awaitable<core::Result<wire::plugin_client::DatasetTableResponse>> DatasetTable(
      const core::Context& ctx, const wire::plugin_client::DatasetTableRequest& req) = 0;
};

}  // namespace dbpg::plugin_use_case
