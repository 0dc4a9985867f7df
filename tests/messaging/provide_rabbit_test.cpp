/*
 * Checks how broker addresses are put together, and takes one configuration through masked URL,
 * dial settings and a failing dial to see that the password stays out of URL and errors.
 */
#include "messaging/rabbitmq/provide_rabbit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dbpg::messaging::rabbitmq {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ProvideRabbit, HostAndPortJoinWithIpv6InBrackets) {
  EXPECT_EQ(JoinHostPort("127.0.0.1", "5672"), "127.0.0.1:5672");
  EXPECT_EQ(JoinHostPort("::1", "5672"), "[::1]:5672");
  EXPECT_EQ(JoinHostPort("broker.local", "5673"), "broker.local:5673");
}

TEST(ProvideRabbit, ThePasswordIsNeverShown) {
  config::RabbitMqConfig cfg;
  cfg.user = "svc";
  cfg.password = "s3cr3t-pw";
  cfg.host = "::1";
  // Not a number, so BrokerDialSettings must refuse it, while MaskedBrokerURL still prints it as
  // given.
  cfg.port = "56xx";
  EXPECT_EQ(MaskedBrokerURL(cfg), "amqp://svc:******@[::1]:56xx/");
  auto settings = BrokerDialSettings(cfg);
  ASSERT_FALSE(settings);
  EXPECT_THAT(settings.error().What(), Not(HasSubstr("s3cr3t-pw")));
  cfg.port = "1";  // nothing listens there
  cfg.host = "127.0.0.1";
  auto dial = BrokerDialSettings(cfg);
  ASSERT_TRUE(dial);
  // The settings do carry the real password, so the check on the dial error below would notice a
  // leak.
  EXPECT_EQ(dial->password, "s3cr3t-pw");
  auto session = Session::Dial(*dial);
  ASSERT_FALSE(session);
  EXPECT_THAT(session.error().What(), HasSubstr("dial tcp 127.0.0.1:1: "));
  EXPECT_THAT(session.error().What(), Not(HasSubstr("s3cr3t-pw")));
}

}  // namespace
}  // namespace dbpg::messaging::rabbitmq
