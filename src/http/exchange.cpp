/*
 * Holds one request and its response while a chain of handlers runs over them. Writes collect in
 * body_ and are counted in written_, where the server can take them once the chain returns.
 * WriteHeaderNow switches to streaming instead: status and headers are frozen, and Flush or
 * FlushParts pass the buffered bytes to the transport as chunks. SetRoute must load the chain
 * before Next runs it.
 */
#include "http/exchange.hpp"

#include <algorithm>
#include <cctype>

namespace dbpg::http {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  // The bytes are taken as unsigned char because tolower is undefined for negative char values.
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

const core::Error& ErrBodyTooLarge() {
  static const core::Error e = core::Error::New("http: request body too large");
  return e;
}

boost::asio::awaitable<core::Result<void>> ResponseTransport::ReadBody(std::string& /*into*/) {
  co_return core::Result<void>{};
}

boost::asio::awaitable<core::Result<void>> ResponseTransport::SendChunkParts(std::span<const std::string_view> parts) {
  // This string lives in the coroutine's frame, so the view given to SendChunk holds until the
  // send completes.
  std::string joined;
  for (const std::string_view part : parts) joined += part;
  co_return co_await SendChunk(joined);
}

std::string_view Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

std::string Request::ClientIP() const {
  // "[::1]:5000" or "127.0.0.1:5000"
  std::string_view addr = remote_addr;
  // The last colon is the one before the port, since an IPv6 address has colons of its own:
  // "[::1]:5000" becomes "[::1]", then "::1".
  if (auto colon = addr.rfind(':'); colon != std::string_view::npos) addr = addr.substr(0, colon);
  if (addr.size() >= 2 && addr.front() == '[' && addr.back() == ']') addr = addr.substr(1, addr.size() - 2);
  return std::string(addr);
}

Exchange::Exchange(Request req, core::Context ctx, ResponseTransport* transport)
    : req_(std::move(req)), ctx_(std::move(ctx)), transport_(transport) {}

std::string_view Exchange::Param(std::string_view name) const {
  for (const auto& [k, v] : params_) {
    if (k == name) return v;
  }
  return {};
}

boost::asio::awaitable<core::Result<void>> Exchange::ReadBody() {
  if (!body_read_) {
    core::Result<void> read;
    if (transport_ != nullptr) read = co_await transport_->ReadBody(req_.body);
    // A failure is kept too, so a later call cannot append to a partly filled body.
    body_read_ = std::move(read);
  }
  co_return *body_read_;
}

void Exchange::SetRoute(std::string full_path, std::vector<std::pair<std::string, std::string>> params,
                        HandlersChain chain) {
  full_path_ = std::move(full_path);
  params_ = std::move(params);
  chain_ = std::move(chain);
  index_ = 0;
}

boost::asio::awaitable<void> Exchange::Next() {
  while (index_ < chain_.size()) {
    // index_ moves on before the handler runs, so a handler that calls Next runs the rest of the
    // chain inside itself, and this loop finds nothing left afterwards. Abort puts index_ past the
    // chain's size, which ends the nested loops as well. The reference points into chain_, which
    // must not be replaced while a handler runs.
    const HandlerFunc& handler = chain_[index_++];
    co_await handler(*this);
  }
}

void Exchange::SetStatus(int status) {
  if (!streaming_) status_ = status;
}

void Exchange::SetHeader(std::string name, std::string value) {
  if (streaming_) return;  // already on the wire
  auto same = [&](const auto& h) { return EqualFold(h.first, name); };
  // Replaces a header of the same name in whatever case; an empty value just removes it.
  std::erase_if(resp_headers_, same);
  if (!value.empty()) resp_headers_.emplace_back(std::move(name), std::move(value));
}

void Exchange::Write(std::string_view data) {
  body_.append(data);
  Written(data, true);
}

void Exchange::WriteString(std::string_view data) {
  body_.append(data);
  Written(data, false);
}

void Exchange::Written(std::string_view added, bool observed) {
  // -1 stands for nothing written, so it is raised to 0 first: a first write of 5 bytes gives 5,
  // an empty one 0.
  written_ = std::max<std::int64_t>(written_, 0) + static_cast<std::int64_t>(added.size());
  if (!observed) return;
  for (const auto& observer : observers_) observer(added);
}

void Exchange::JSON(int status, std::string_view body) {
  SetStatus(status);
  SetHeader("Content-Type", "application/json; charset=utf-8");
  Write(body);
}

void Exchange::AbortWithStatus(int status) {
  SetStatus(status);
  written_ = std::max<std::int64_t>(written_, 0);  // the response counts as started, with an empty body
  Abort();
}

void Exchange::ResetResponse() {
  if (streaming_) return;
  status_ = 200;
  resp_headers_.clear();
  body_.clear();
  written_ = -1;
}

std::int64_t Exchange::BodySize() const { return written_; }

boost::asio::awaitable<core::Result<void>> Exchange::WriteHeaderNow() {
  if (streaming_) co_return core::Result<void>{};
  if (transport_ == nullptr) co_return core::Fail("http Exchange WriteHeaderNow: no response transport");
  // Set before the await, so that SetStatus and SetHeader leave the head alone while it is being
  // sent. It stays set if the send fails.
  streaming_ = true;
  written_ = std::max<std::int64_t>(written_, 0);
  co_return co_await transport_->SendHead(status_, resp_headers_);
}

boost::asio::awaitable<core::Result<void>> Exchange::Flush() {
  if (!streaming_) {
    auto head = co_await WriteHeaderNow();
    if (!head) co_return head;
  }
  // A chunk of length zero would mark the end of a chunked body.
  if (body_.empty()) co_return core::Result<void>{};
  // After the swap, writes made during the send go to body_ and leave the chunk on the wire
  // untouched.
  std::swap(body_, sending_);
  auto sent = co_await transport_->SendChunk(sending_);
  sending_.clear();
  co_return sent;
}

boost::asio::awaitable<core::Result<void>> Exchange::FlushParts(std::span<const std::string_view> parts) {
  if (!streaming_) {
    auto head = co_await WriteHeaderNow();
    if (!head) co_return head;
  }
  std::vector<std::string_view> all;
  all.reserve(parts.size() + 1);
  if (!body_.empty()) {
    std::swap(body_, sending_);
    all.emplace_back(sending_);
  }
  for (const std::string_view part : parts) {
    if (part.empty()) continue;
    all.push_back(part);
    // The buffered bytes were counted when written; the parts are counted here, before the send
    // and whatever its outcome.
    Written(part, true);
  }
  if (all.empty()) co_return core::Result<void>{};
  auto sent = co_await transport_->SendChunkParts(all);
  sending_.clear();
  co_return sent;
}

bool Exchange::ClientGone() const { return transport_ != nullptr && transport_->ClientGone(); }

}  // namespace dbpg::http
