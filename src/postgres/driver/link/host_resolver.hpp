#pragma once
// Host names looked up on a few threads of their own (the system's lookup
// blocks): one lookup of a name at a time, which every request naming it
// waits on, and at most two at once in one zone (the name without its first
// label), so that a name server that never answers holds only its share of
// the threads and delays only the requests that name hosts of its zone. A
// request's wait ends with its context; a lookup under way goes on, and its
// result reaches whoever still waits.
// Built once by the program's wiring and handed to the connections.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"

namespace dbpg::core {
class KeyedWorkers;
}

namespace dbpg::postgres::driver::link {

class HostResolver {
 public:
  HostResolver(std::size_t threads, std::size_t per_zone);
  ~HostResolver();
  HostResolver(const HostResolver&) = delete;
  HostResolver& operator=(const HostResolver&) = delete;

  // The numeric addresses of `host`, in the order the system gives them;
  // the system's reason when it has none; ctx's error when ctx ends first.
  boost::asio::awaitable<core::Result<std::vector<std::string>>> Resolve(const core::Context& ctx,
                                                                         const std::string& host);

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the lookups under way
};

}  // namespace dbpg::postgres::driver::link
