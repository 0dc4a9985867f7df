/*
 * Gathers the names of the PG variables in one pass over the environment and unsets them in a
 * second.
 */
#include "postgres/driver/link/client_environment.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace dbpg::postgres::driver::link {

void ClearClientEnvironment() {
  std::vector<std::string> names;  // collected first: unsetenv changes environ
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // "PGHOST=db" is kept as "PGHOST", the bare name that unsetenv takes.
    if (entry.starts_with("PG")) names.emplace_back(entry.substr(0, entry.find('=')));
  }
  for (const auto& name : names) ::unsetenv(name.c_str());
}

}  // namespace dbpg::postgres::driver::link
