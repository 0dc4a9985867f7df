#pragma once
// The multipart upload of the storage client: a writer task streams the form
// into a pipe that the request body reads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "core/context.hpp"
#include "remote/byte_stream.hpp"
#include "remote/logger.hpp"

namespace dbpg::remote::storage_client {

struct UploadForm {
  std::string op;  // "PutFile" or "PutFileTmp", for the messages
  std::shared_ptr<remote::ByteStream> file;
  std::string filename;
  std::optional<std::int64_t> time_to_live_nanoseconds;  // a second field when set
};

struct UploadBody {
  std::shared_ptr<remote::ByteStream> stream;
  std::string content_type;
};

// Starts the writer task on ex; it ends when the form is written or the body
// is given up.
UploadBody StartUpload(const boost::asio::any_io_executor& ex, const core::Context& ctx, UploadForm form,
                       std::shared_ptr<const remote::Logger> logger);

}  // namespace dbpg::remote::storage_client
