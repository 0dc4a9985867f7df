/*
 * Hands byte chunks from a writing coroutine to a reading one through a channel without a buffer.
 * Both ends share one State, which holds the channel, the context that bounds every wait, and the
 * closing flags with the writer's error under a mutex. A chunk larger than the reader's buffer is
 * kept by the reader and given out over several reads. Closing either end closes the channel, and
 * the flags then tell the reader why it ended.
 */
#include "remote/pipe.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace dbpg::remote {

namespace {
const core::Error& ErrClosedPipe() {
  static const core::Error e = core::Error::New("io: read/write on closed pipe");
  return e;
}
}  // namespace

struct PipeWriter::State {
  explicit State(core::Context c) : ctx(std::move(c)) {}
  core::Context ctx;
  // Capacity 0: a send completes only once a receive takes the chunk, which is what holds the
  // writer to the reader's pace.
  asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)> ch{core::SignalHost(), 0};
  std::mutex mu;
  bool writer_closed = false;
  bool reader_closed = false;
  core::Error write_error;  // given by CloseWithError

  // Closes the writer side once; the reader learns of it when the channel closes.
  void CloseWriter(core::Error err) {
    {
      std::lock_guard lock(mu);
      // The first close wins, so the destructor's "pipe writer gone" does not replace the outcome
      // of an earlier Close or CloseWithError.
      if (writer_closed) return;
      writer_closed = true;
      write_error = std::move(err);
    }
    // Comes after write_error is stored: a reader woken by the closing looks it up at once in
    // EndOfWrites.
    ch.close();
  }
};

namespace {

class PipeReader final : public ByteStream {
 public:
  explicit PipeReader(std::shared_ptr<PipeWriter::State> s) : state_(std::move(s)) {}
  // Dropping the reader fails a waiting write, so the producer of an abandoned body does not hang
  // until the context ends.
  ~PipeReader() override { (void)Close(); }

  asio::awaitable<core::Result<std::size_t>> Read(std::span<char> buf) override {
    using namespace asio::experimental::awaitable_operators;
    while (pending_.size() == offset_) {
      if (closed_) co_return core::Fail(ErrClosedPipe());
      // as_tuple delivers a channel error as a value instead of an exception; the || operator
      // waits for a side that does not throw, so a closed channel ends the wait too.
      auto r = co_await (state_->ch.async_receive(asio::as_tuple(asio::use_awaitable)) || state_->ctx.Wait());
      if (r.index() == 1) co_return core::Fail(state_->ctx.Err());
      auto [ec, bytes] = std::move(std::get<0>(r));
      if (ec) co_return EndOfWrites();
      pending_ = std::move(bytes);
      offset_ = 0;
    }
    // With 10 bytes pending and a buffer of 4, three reads return 4, 4 and 2. The buffer must not
    // be empty, since a result of 0 means the end of the stream.
    const std::size_t n = std::min(buf.size(), pending_.size() - offset_);
    std::memcpy(buf.data(), pending_.data() + offset_, n);
    offset_ += n;
    co_return n;
  }

  core::Result<void> Close() override {
    if (closed_) return {};
    closed_ = true;
    {
      std::lock_guard lock(state_->mu);
      // Lets a read that is still waiting report the closed pipe instead of a normal end.
      state_->reader_closed = true;
    }
    // Closing alone would leave a write already waiting for the reader pending.
    state_->ch.close();
    state_->ch.cancel();
    return {};
  }

 private:
  // Turns a closed channel into the read's result: own closing first, then the writer's error, and
  // 0 only after a plain Close, which leaves write_error empty.
  core::Result<std::size_t> EndOfWrites() {
    std::lock_guard lock(state_->mu);
    if (state_->reader_closed) return core::Fail(ErrClosedPipe());
    if (state_->write_error) return core::Fail(state_->write_error);
    return std::size_t{0};
  }

  std::shared_ptr<PipeWriter::State> state_;
  std::string pending_;
  std::size_t offset_ = 0;
  bool closed_ = false;
};

}  // namespace

PipeWriter::~PipeWriter() { state_->CloseWriter(core::Error::New("io: pipe writer gone")); }

asio::awaitable<core::Result<void>> PipeWriter::Write(std::string bytes) {
  using namespace asio::experimental::awaitable_operators;
  // An empty chunk carries nothing, so it succeeds without waiting for a reader.
  if (bytes.empty()) co_return core::Result<void>{};
  auto r = co_await (
      state_->ch.async_send(boost::system::error_code{}, std::move(bytes), asio::as_tuple(asio::use_awaitable)) ||
      state_->ctx.Wait());
  if (r.index() == 1) co_return core::Fail(state_->ctx.Err());
  if (auto [ec] = std::get<0>(r); ec) co_return core::Fail(ErrClosedPipe());
  co_return core::Result<void>{};
}

void PipeWriter::Close() { state_->CloseWriter({}); }

void PipeWriter::CloseWithError(core::Error err) { state_->CloseWriter(std::move(err)); }

Pipe NewPipe(const core::Context& ctx) {
  auto state = std::make_shared<PipeWriter::State>(ctx);
  return {std::make_shared<PipeReader>(state), std::make_shared<PipeWriter>(state)};
}

}  // namespace dbpg::remote
