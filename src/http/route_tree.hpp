#pragma once
// Path matching for one method: a tree of path segments where a static segment
// beats ":param", which beats "*catch_all".

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dbpg::http {

struct RouteMatch {
  std::size_t route = 0;
  std::vector<std::pair<std::string, std::string>> params;
};

class RouteTree {
 public:
  // Throws std::logic_error for a malformed path or one that conflicts with an earlier route.
  void Add(std::string_view path, std::size_t route);
  [[nodiscard]] std::optional<RouteMatch> Find(std::string_view path) const;

 private:
  struct Node {
    std::map<std::string, std::unique_ptr<Node>, std::less<>> statics;
    std::unique_ptr<Node> param;
    std::string param_name;
    std::optional<std::size_t> catch_all;
    std::string catch_all_name;
    std::optional<std::size_t> leaf;
  };

  static bool Find(const Node& node, const std::vector<std::string_view>& segs, std::size_t i, RouteMatch& out);

  Node root_;
};

}  // namespace dbpg::http
