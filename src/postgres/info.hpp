#pragma once
// The module's self-description: the database products it serves and the
// connection and query fields of its forms.

#include <string>

#include "wire/info_response.hpp"

namespace dbpg::postgres {

// A fresh record on every call; only the version varies.
plugin_client::InfoResponse BuildInfo(const std::string& version);

}  // namespace dbpg::postgres
