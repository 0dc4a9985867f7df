#pragma once
// The module's self-description: the database products it serves and the
// connection and query fields of its forms.

#include <string>

#include "wire/plugin_client/info_response.hpp"

namespace dbpg::postgres::use_case {

// A fresh record on every call; only the version varies.
wire::plugin_client::InfoResponse BuildInfo(const std::string& version);

}  // namespace dbpg::postgres::use_case
