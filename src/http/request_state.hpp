#pragma once
// What one request on a connection needs. A connection makes a fresh value
// before each request, so nothing of the previous request carries over.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "http/body_encoder.hpp"
#include "http/content_coding.hpp"
#include "http/request_parser.hpp"

namespace dbpg::http {

struct RequestState {
  std::unique_ptr<RequestParser> parser;  // from the head on
  std::chrono::steady_clock::time_point head_started;
  std::optional<std::chrono::steady_clock::time_point> deadline;  // whole request, head and body
  core::Context ctx;                                              // from the handler's start
  unsigned version = 11;
  bool keep_alive = false;  // as the client asked
  bool head_request = false;
  // The response as sent so far.
  bool head_keep_alive = true;
  bool chunked = true;
  bool write_failed = false;
  // Compression: the coding the client's Accept-Encoding picked, and once the
  // answer is compressed, its compressor and the room its output reuses.
  ContentCoding accepted = ContentCoding::kIdentity;
  std::unique_ptr<BodyEncoder> encoder;
  std::string encoded;
  // The watch on the client while the handler runs.
  bool gone = false;  // the client closed the connection
  bool watching = false;
  bool watch_finished = false;
  bool chain_done = false;
  bool peeked = false;  // peek_byte is the first of a pipelined request
  char peek_byte = 0;
};

}  // namespace dbpg::http
