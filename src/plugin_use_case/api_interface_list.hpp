/*
 * Lets a source offer its datasets through one coroutine; virtual inheritance keeps a single
 * Interface base when a class combines this with other capabilities.
 */
#pragma once
// Capability: a list of datasets.

#include <boost/asio/awaitable.hpp>

#include "plugin_use_case/interface.hpp"
#include "wire/plugin_client/dataset.hpp"

namespace dbpg::plugin_use_case {

class ApiInterfaceList : public virtual Interface {
 public:
  ~ApiInterfaceList() override;

  virtual boost::asio::awaitable<core::Result<wire::plugin_client::DatasetListResponse>> DatasetList(
      const core::Context& ctx, const wire::plugin_client::DatasetListRequest& req) = 0;
};

}  // namespace dbpg::plugin_use_case
