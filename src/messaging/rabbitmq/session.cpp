/*
 * Runs one blocking rabbitmq-c connection: Dial connects and logs in, channels are then opened by
 * number, and declare, bind and publish requests go out on them. The open flag and the set of open
 * channels record what can still be used, and requests check them first, so a call on a closed
 * channel fails without touching the socket. CheckReply turns the library's last reply into a
 * result, and Lost marks the whole connection unusable. Publish waits for no answer, so a refusal
 * can arrive later, when Poll reads the pending frames.
 */
#include "messaging/rabbitmq/session.hpp"

#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <poll.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace dbpg::messaging::rabbitmq {

// Owns the rabbitmq-c state and keeps its type out of the header. Destroying the state also frees
// the socket attached to it.
struct Session::Conn {
  amqp_connection_state_t state = nullptr;
  ~Conn() {
    if (state != nullptr) amqp_destroy_connection(state);
  }
};

namespace {

// Splits whole seconds from the rest, which becomes microseconds: 1500 ms gives {1, 500000}.
timeval ToTimeval(std::chrono::milliseconds d) {
  return timeval{static_cast<time_t>(d.count() / 1000), static_cast<suseconds_t>((d.count() % 1000) * 1000)};
}

// Copies by length, because AMQP byte strings are not NUL-terminated.
std::string Bytes(amqp_bytes_t b) { return std::string(static_cast<const char*>(b.bytes), b.len); }

// Borrows the view's memory without copying, so the text must outlive the library call it is
// passed to.
amqp_bytes_t Bytes(std::string_view s) { return amqp_bytes_t{s.size(), const_cast<char*>(s.data())}; }

std::string LibraryError(int status) {
  std::string text = amqp_error_string2(status);
  // errno is added only for socket errors, the one status here whose cause lies in the system
  // call.
  if (status == AMQP_STATUS_SOCKET_ERROR && errno != 0) text += fmt::format(" ({})", std::strerror(errno));
  return text;
}

// The text of a failed request, in the broker's words when it refused it.
std::string ReplyText(const amqp_rpc_reply_t& r) {
  switch (r.reply_type) {
    case AMQP_RESPONSE_NONE:
      return "missing reply";
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
      return LibraryError(r.library_error);
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      // The method id tells which struct `decoded` points to, so each cast is valid only under its
      // own id check.
      if (r.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
        const auto* m = static_cast<const amqp_connection_close_t*>(r.reply.decoded);
        return fmt::format("Exception ({}) Reason: \"{}\"", m->reply_code, Bytes(m->reply_text));
      }
      if (r.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
        const auto* m = static_cast<const amqp_channel_close_t*>(r.reply.decoded);
        return fmt::format("Exception ({}) Reason: \"{}\"", m->reply_code, Bytes(m->reply_text));
      }
      return fmt::format("unexpected method 0x{:08x}", r.reply.id);
    default:
      // Callers rule out a normal reply before asking for its text.
      return "normal";
  }
}

}  // namespace

Session::Session(std::unique_ptr<Conn> conn) : conn_(std::move(conn)) {}

// After Lost or an explicit Close this does nothing, so no close handshake is tried on a dead
// connection; conn_ is destroyed afterwards.
Session::~Session() { (void)Close(); }

core::Result<std::unique_ptr<Session>> Session::Dial(const DialSettings& s) {
  // Held by the unique_ptr from the start, so each early return below frees the state and its
  // socket.
  auto conn = std::make_unique<Conn>();
  conn->state = amqp_new_connection();
  if (conn->state == nullptr) return core::Fail("out of memory");
  amqp_socket_t* socket = amqp_tcp_socket_new(conn->state);
  if (socket == nullptr) return core::Fail("out of memory");
  // Brackets keep an IPv6 address apart from the port: "::1" and 5672 give "[::1]:5672".
  const std::string where = s.host.find(':') != std::string::npos ? fmt::format("[{}]:{}", s.host, s.port)
                                                                  : fmt::format("{}:{}", s.host, s.port);
  // The handshake limit has to be set before amqp_login, which performs the handshake.
  timeval limit = ToTimeval(s.timeout);
  // Cleared so that LibraryError cannot report a value left by an earlier call.
  errno = 0;
  if (int rc = amqp_socket_open_noblock(socket, s.host.c_str(), s.port, &limit); rc != AMQP_STATUS_OK) {
    return core::Fail(fmt::format("dial tcp {}: {}", where, LibraryError(rc)));
  }
  (void)amqp_set_handshake_timeout(conn->state, &limit);
  (void)amqp_set_rpc_timeout(conn->state, &limit);
  const std::string vhost = s.vhost.empty() ? "/" : s.vhost;
  amqp_rpc_reply_t r = amqp_login(conn->state, vhost.c_str(), 0, AMQP_DEFAULT_FRAME_SIZE, s.heartbeat_seconds,
                                  AMQP_SASL_METHOD_PLAIN, s.user.c_str(), s.password.c_str());
  if (r.reply_type != AMQP_RESPONSE_NORMAL) return core::Fail(fmt::format("amqp login at {}: {}", where, ReplyText(r)));
  return std::unique_ptr<Session>(new Session(std::move(conn)));
}

// Leaves conn_ allocated until the destructor, but with the flag down and the set empty each later
// request fails at its first check.
core::Result<void> Session::Lost(core::Error why) {
  open_ = false;
  open_channels_.clear();
  return core::Fail(std::move(why));
}

// Reads the result the library stored for the latest request, so it must run right after that
// request.
core::Result<void> Session::CheckReply(const char* step, std::uint16_t channel) {
  amqp_rpc_reply_t r = amqp_get_rpc_reply(conn_->state);
  if (r.reply_type == AMQP_RESPONSE_NORMAL) return {};
  if (channel != 0 && r.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION && r.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
    // The broker closed the channel over a refused request: confirm, so the
    // number can be opened again.
    amqp_channel_close_ok_t close_ok{};
    (void)amqp_send_method(conn_->state, channel, AMQP_CHANNEL_CLOSE_OK_METHOD, &close_ok);
  }
  std::string text = fmt::format("{}: {}", step, ReplyText(r));
  // Library errors count as a lost connection, timeouts included: a late reply could otherwise be
  // taken for the answer to the next request. A mere channel close leaves the connection and its
  // other channels usable.
  const bool connection_gone =
      r.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION ||
      (r.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION && r.reply.id == AMQP_CONNECTION_CLOSE_METHOD);
  if (connection_gone) return Lost(core::Error::New(std::move(text)));
  return core::Fail(std::move(text));
}

core::Result<void> Session::OpenChannel(std::uint16_t channel) {
  if (!open_) return core::Fail("connection closed");
  amqp_channel_open(conn_->state, channel);
  if (auto r = CheckReply("channel.open"); !r) return r;
  // Recorded only once the broker has confirmed, so ChannelOpen is never true for a refused
  // channel.
  open_channels_.insert(channel);
  return {};
}

core::Result<void> Session::CloseChannel(std::uint16_t channel) {
  // The number is erased before the request goes out, so it counts as closed even if the request
  // fails, and a second close fails here.
  if (!open_ || !open_channels_.erase(channel)) return core::Fail("channel/connection is not open");
  amqp_rpc_reply_t r = amqp_channel_close(conn_->state, channel, AMQP_REPLY_SUCCESS);
  if (r.reply_type != AMQP_RESPONSE_NORMAL) return core::Fail("channel.close: " + ReplyText(r));
  return {};
}

core::Result<void> Session::ExchangeDeclare(std::uint16_t channel, const ExchangeParams& p) {
  if (!ChannelOpen(channel)) return core::Fail("channel/connection is not open");
  amqp_exchange_declare(conn_->state, channel, Bytes(p.Name), Bytes(p.Kind), 0, p.Durable, p.AutoDelete, p.Internal,
                        amqp_empty_table);
  if (auto r = CheckReply("exchange.declare", channel); !r) {
    open_channels_.erase(channel);  // the broker closes a channel whose request it refuses
    return r;
  }
  return {};
}

core::Result<std::string> Session::QueueDeclare(std::uint16_t channel, const QueueParams& p) {
  if (!ChannelOpen(channel)) return core::Fail("channel/connection is not open");
  // The result is null when the request failed, so `ok` may be read only after CheckReply
  // succeeds.
  amqp_queue_declare_ok_t* ok = amqp_queue_declare(conn_->state, channel, Bytes(p.Name), 0, p.Durable, p.Exclusive,
                                                   p.AutoDelete, amqp_empty_table);
  if (auto r = CheckReply("queue.declare", channel); !r) {
    open_channels_.erase(channel);
    return core::Fail(r.error());
  }
  // Copied out because the reply lives in library memory that a later buffer release reclaims. For
  // an empty requested name this is the name the broker generated.
  return Bytes(ok->queue);
}

core::Result<void> Session::QueueBind(std::uint16_t channel, std::string_view queue, std::string_view exchange,
                                      std::string_view key) {
  if (!ChannelOpen(channel)) return core::Fail("channel/connection is not open");
  amqp_queue_bind(conn_->state, channel, Bytes(queue), Bytes(exchange), Bytes(key), amqp_empty_table);
  if (auto r = CheckReply("queue.bind", channel); !r) {
    open_channels_.erase(channel);
    return r;
  }
  return {};
}

core::Result<void> Session::Publish(std::uint16_t channel, std::string_view exchange, std::string_view key,
                                    bool mandatory, bool immediate, std::string_view body) {
  if (!ChannelOpen(channel)) return core::Fail("channel/connection is not open");
  amqp_basic_properties_t props{};  // no properties: default delivery mode, no headers
  const int rc =
      amqp_basic_publish(conn_->state, channel, Bytes(exchange), Bytes(key), mandatory, immediate, &props, Bytes(body));
  // Success means only that the frames were handed over; a missing exchange, for instance, shows
  // up later as a channel close. Any other status is treated as a lost connection.
  if (rc == AMQP_STATUS_OK) return {};
  return Lost(core::Error::New(LibraryError(rc)));
}

core::Result<void> Session::Poll(std::chrono::milliseconds wait) {
  if (!open_) return core::Fail("connection closed");
  // Only the first read waits up to `wait`; the following ones use a zero timeout and drain what
  // has already arrived, until a timeout reports that nothing is left.
  for (bool first = true;; first = false) {
    amqp_frame_t frame;
    timeval tv = ToTimeval(first ? wait : std::chrono::milliseconds(0));
    const int rc = amqp_simple_wait_frame_noblock(conn_->state, &frame, &tv);
    if (rc == AMQP_STATUS_TIMEOUT) return {};
    if (rc != AMQP_STATUS_OK) return Lost(core::Error::New(LibraryError(rc)));
    if (frame.frame_type != AMQP_FRAME_METHOD) continue;
    if (frame.payload.method.id == AMQP_CONNECTION_CLOSE_METHOD) {
      const auto* m = static_cast<const amqp_connection_close_t*>(frame.payload.method.decoded);
      std::string text = fmt::format("Exception ({}) Reason: \"{}\"", m->reply_code, Bytes(m->reply_text));
      amqp_connection_close_ok_t close_ok{};
      (void)amqp_send_method(conn_->state, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &close_ok);
      return Lost(core::Error::New(std::move(text)));
    }
    // Losing one channel does not fail Poll: callers learn of it from ChannelOpen, and the
    // confirmation frees the number for reopening.
    if (frame.payload.method.id == AMQP_CHANNEL_CLOSE_METHOD) {
      amqp_channel_close_ok_t close_ok{};
      (void)amqp_send_method(conn_->state, frame.channel, AMQP_CHANNEL_CLOSE_OK_METHOD, &close_ok);
      open_channels_.erase(frame.channel);
    }
    // Decoded methods point into these buffers, so this comes after the last use of `frame`.
    amqp_maybe_release_buffers(conn_->state);
  }
}

int Session::Fd() const { return amqp_get_sockfd(conn_->state); }

core::Result<void> Session::Close() {
  if (!open_) return core::Fail("connection closed");
  // Lowered before the handshake, so a failed close is not repeated by the destructor.
  open_ = false;
  open_channels_.clear();
  amqp_rpc_reply_t r = amqp_connection_close(conn_->state, AMQP_REPLY_SUCCESS);
  if (r.reply_type != AMQP_RESPONSE_NORMAL) return core::Fail(ReplyText(r));
  return {};
}

}  // namespace dbpg::messaging::rabbitmq
