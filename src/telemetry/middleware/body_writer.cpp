#include "telemetry/middleware/body_writer.hpp"

namespace dbpg::telemetry::middleware {

std::shared_ptr<BodyWriter> BodyWriter::Attach(http::Exchange& ex) {
  auto writer = std::make_shared<BodyWriter>();
  // The observer stays on the exchange after the middleware returns: it keeps the buffer alive.
  ex.AddWriteObserver([writer](std::string_view data) { writer->body_.append(data); });
  return writer;
}

}  // namespace dbpg::telemetry::middleware
