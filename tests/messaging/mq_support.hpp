#pragma once
// What the broker tests share: the sandbox broker's address (set by
// scripts/mq_sandbox.sh), stopping and starting it, and a consumer of the
// log exchange's test queue.

#include <amqp.h>
#include <amqp_tcp_socket.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.hpp"

namespace dbpg::mqtest {

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

inline bool HaveBroker() { return !Env("DBPG_TEST_MQ_PORT").empty(); }

#define DBPG_REQUIRE_BROKER() \
  if (!::dbpg::mqtest::HaveBroker()) GTEST_SKIP() << "DBPG_TEST_MQ_PORT not set; run scripts/mq_sandbox.sh start"

inline config::RabbitMqConfig BrokerSettings() {
  config::RabbitMqConfig c;
  c.host = Env("DBPG_TEST_MQ_HOST");
  c.port = Env("DBPG_TEST_MQ_PORT");
  c.user = Env("DBPG_TEST_MQ_USER");
  c.password = Env("DBPG_TEST_MQ_PASSWORD");
  return c;
}

// A broker outage: the node stops (its files stay) and starts again.
inline void HaltBroker() { ASSERT_EQ(std::system((Env("DBPG_TEST_MQ_SANDBOX") + " halt").c_str()), 0); }
inline void StartBroker() { ASSERT_EQ(std::system((Env("DBPG_TEST_MQ_SANDBOX") + " start >/dev/null").c_str()), 0); }

// Replaces the log exchange by one of `type` and binds the test queue to it
// again: "direct" makes the module's declaration fail, "topic" puts it right.
inline void RedeclareLogExchange(const char* type) {
  amqp_connection_state_t conn = amqp_new_connection();
  amqp_socket_t* s = amqp_tcp_socket_new(conn);
  ASSERT_EQ(amqp_socket_open(s, Env("DBPG_TEST_MQ_HOST").c_str(), std::atoi(Env("DBPG_TEST_MQ_PORT").c_str())),
            AMQP_STATUS_OK);
  ASSERT_EQ(amqp_login(conn, "/", 0, AMQP_DEFAULT_FRAME_SIZE, 0, AMQP_SASL_METHOD_PLAIN,
                       Env("DBPG_TEST_MQ_USER").c_str(), Env("DBPG_TEST_MQ_PASSWORD").c_str())
                .reply_type,
            AMQP_RESPONSE_NORMAL);
  amqp_channel_open(conn, 1);
  amqp_exchange_delete(conn, 1, amqp_cstring_bytes("logstash"), 0);
  EXPECT_EQ(amqp_get_rpc_reply(conn).reply_type, AMQP_RESPONSE_NORMAL);
  amqp_exchange_declare(conn, 1, amqp_cstring_bytes("logstash"), amqp_cstring_bytes(type), 0, 0, 0, 0,
                        amqp_empty_table);
  EXPECT_EQ(amqp_get_rpc_reply(conn).reply_type, AMQP_RESPONSE_NORMAL);
  amqp_queue_bind(conn, 1, amqp_cstring_bytes(Env("DBPG_TEST_MQ_QUEUE").c_str()), amqp_cstring_bytes("logstash"),
                  amqp_cstring_bytes("#"), amqp_empty_table);
  EXPECT_EQ(amqp_get_rpc_reply(conn).reply_type, AMQP_RESPONSE_NORMAL);
  amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
  amqp_destroy_connection(conn);
}

struct Delivery {
  std::string routing_key;
  std::string body;
  bool has_properties = false;  // any message property set
};

// Reads the durable test queue bound to "logstash" with "#". Reconnects by
// itself after an outage. Subscribes at the first read only: a death test's
// child builds the fixture too, and a second subscriber would take every
// other message.
class Consumer {
 public:
  Consumer() = default;
  ~Consumer() { Disconnect(); }
  Consumer(const Consumer&) = delete;
  Consumer& operator=(const Consumer&) = delete;

  // Drops what earlier tests left in the queue.
  void Purge() {
    amqp_connection_state_t conn = Open();
    if (conn == nullptr) return;
    amqp_queue_purge(conn, 1, amqp_cstring_bytes(Queue().c_str()));
    (void)amqp_get_rpc_reply(conn);
    amqp_destroy_connection(conn);
  }

  // The next message, or nothing within `wait`.
  std::optional<Delivery> Next(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      if (conn_ == nullptr && !Connect()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      amqp_envelope_t env;
      timeval tv{0, 200 * 1000};
      amqp_maybe_release_buffers(conn_);
      amqp_rpc_reply_t r = amqp_consume_message(conn_, &env, &tv, 0);
      if (r.reply_type == AMQP_RESPONSE_NORMAL) {
        Delivery d{std::string(static_cast<char*>(env.routing_key.bytes), env.routing_key.len),
                   std::string(static_cast<char*>(env.message.body.bytes), env.message.body.len),
                   env.message.properties._flags != 0};
        amqp_destroy_envelope(&env);
        return d;
      }
      if (r.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION && r.library_error == AMQP_STATUS_TIMEOUT) continue;
      Disconnect();
    }
    return std::nullopt;
  }

  // Messages until `pred` holds for one of them (included) or `wait` ends.
  template <class Pred>
  std::vector<Delivery> Until(Pred pred, std::chrono::milliseconds wait) {
    std::vector<Delivery> out;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      auto d = Next(std::chrono::milliseconds(500));
      if (!d) continue;
      out.push_back(*d);
      if (pred(out.back())) break;
    }
    return out;
  }

 private:
  static std::string Queue() { return Env("DBPG_TEST_MQ_QUEUE"); }

  // A logged-in connection with channel 1 open, or null.
  static amqp_connection_state_t Open() {
    amqp_connection_state_t conn = amqp_new_connection();
    amqp_socket_t* s = amqp_tcp_socket_new(conn);
    timeval tv{2, 0};
    if (amqp_socket_open_noblock(s, Env("DBPG_TEST_MQ_HOST").c_str(), std::atoi(Env("DBPG_TEST_MQ_PORT").c_str()),
                                 &tv) != AMQP_STATUS_OK ||
        amqp_login(conn, "/", 0, AMQP_DEFAULT_FRAME_SIZE, 0, AMQP_SASL_METHOD_PLAIN, Env("DBPG_TEST_MQ_USER").c_str(),
                   Env("DBPG_TEST_MQ_PASSWORD").c_str())
                .reply_type != AMQP_RESPONSE_NORMAL) {
      amqp_destroy_connection(conn);
      return nullptr;
    }
    amqp_channel_open(conn, 1);
    return conn;
  }

  bool Connect() {
    conn_ = Open();
    if (conn_ == nullptr) return false;
    amqp_basic_consume(conn_, 1, amqp_cstring_bytes(Queue().c_str()), amqp_empty_bytes, 0, 1, 0, amqp_empty_table);
    if (amqp_get_rpc_reply(conn_).reply_type != AMQP_RESPONSE_NORMAL) {
      Disconnect();
      return false;
    }
    return true;
  }

  void Disconnect() {
    if (conn_ == nullptr) return;
    amqp_destroy_connection(conn_);
    conn_ = nullptr;
  }

  amqp_connection_state_t conn_ = nullptr;
};

// The lines of a log file's text.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    if (nl == std::string::npos) break;
    out.push_back(text.substr(pos, nl + 1 - pos));
    pos = nl + 1;
  }
  return out;
}

}  // namespace dbpg::mqtest
