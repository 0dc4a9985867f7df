/*
 * Answers requests below the API browser's folder from memory. NewHandler renders the description
 * once and shares it, with the asset list, among all requests; Serve then maps the requested name
 * to a redirect, the rendered document, an asset or a 404. The shared data is const, so requests
 * only read it.
 */
#include "swagger/handler.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "swagger/doc.hpp"
#include "swagger/embedded_file.hpp"

namespace dbpg::swagger {

namespace {

constexpr std::string_view kIndex = "index.html";

struct Files {
  std::string doc;
  std::span<const EmbeddedFile> assets;
};

void Send(http::Exchange& c, std::string_view name, std::string_view body) {
  c.SetStatus(200);
  c.SetHeader("Content-Type", std::string(ContentType(name)));
  c.SetHeader("X-Content-Type-Options", "nosniff");
  c.Write(body);
}

// Borrows files by reference, so the handler that owns them must outlive the coroutine.
boost::asio::awaitable<void> Serve(const Files& files, http::Exchange& c) {
  std::string_view name = c.Param("any");
  // Embedded names have no leading slash, so "/index.html" must become "index.html" before the
  // lookup.
  if (name.starts_with('/')) name.remove_prefix(1);
  if (name.empty()) {
    // The folder itself: the browser page (relative, so a path prefix in front keeps working).
    c.SetHeader("Location", std::string(kIndex));
    c.AbortWithStatus(301);
    co_return;
  }
  // Answered before the asset lookup, with the rendered text and not the raw template.
  if (name == "doc.json") {
    Send(c, name, files.doc);
    co_return;
  }
  const auto it = std::ranges::find(files.assets, name, &EmbeddedFile::name);
  if (it == files.assets.end()) {
    c.SetStatus(404);
    c.SetHeader("Content-Type", "text/plain");
    c.Write("404 page not found");
    co_return;
  }
  Send(c, name, it->data);
}

}  // namespace

std::string_view ContentType(std::string_view name) {
  // The last dot decides: "a.min.js" gives ".js". The comparison is case-sensitive, and a name
  // without a dot falls through to the binary type.
  const auto dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json; charset=utf-8";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

core::Result<http::HandlerFunc> NewHandler() {
  auto doc = ReadDoc();
  if (!doc) return core::Fail(doc.error().Wrap("swagger NewHandler ReadDoc failed"));
  auto files = std::make_shared<const Files>(Files{std::move(*doc), BrowserAssets()});
  return http::HandlerFunc([files](http::Exchange& c) { return Serve(*files, c); });
}

}  // namespace dbpg::swagger
