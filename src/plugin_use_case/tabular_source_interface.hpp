#pragma once
// Capability: one page of rows with the total count.

#include <boost/asio/awaitable.hpp>

#include "plugin_use_case/interface.hpp"
#include "wire/plugin_client/get_rows.hpp"

namespace dbpg::plugin_use_case {

class TabularSourceInterface : public virtual Interface {
 public:
  ~TabularSourceInterface() override;

  virtual boost::asio::awaitable<core::Result<wire::plugin_client::GetRowsResponse>> GetRows(
      const core::Context& ctx, const wire::plugin_client::GetRowsRequest& req) = 0;
};

}  // namespace dbpg::plugin_use_case
