#pragma once
// An in-memory pipe: a writer task produces bytes that a reader (the HTTP
// transport sending a request body) takes as they come, so nothing is held
// whole in memory. A write completes when the reader took the bytes.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "remote/byte_stream.hpp"

namespace dbpg::remote {

class PipeWriter {
 public:
  struct State;
  explicit PipeWriter(std::shared_ptr<State> s) : state_(std::move(s)) {}
  // A writer dropped without Close ends the reader with an error.
  ~PipeWriter();
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  // Fails when the reader closed its end or the pipe's context ended.
  boost::asio::awaitable<core::Result<void>> Write(std::string bytes);
  // The reader sees the end of the stream after the bytes written so far.
  void Close();
  // The reader's next read fails with err.
  void CloseWithError(core::Error err);

 private:
  std::shared_ptr<State> state_;
};

struct Pipe {
  std::shared_ptr<ByteStream> reader;
  std::shared_ptr<PipeWriter> writer;
};

// Both ends stop waiting when ctx ends.
Pipe NewPipe(const core::Context& ctx);

}  // namespace dbpg::remote
