// Accept-Encoding against the offered codings, and the offered list itself.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/content_coding.hpp"

namespace dbpg::http {
namespace {

using enum ContentCoding;

TEST(ContentCoding, NegotiationFollowsWeightsAndTheServicesPreference) {
  const std::vector<ContentCoding> both = {kZstd, kGzip};
  const std::vector<ContentCoding> gzip_only = {kGzip};
  struct Case {
    std::string accept;
    std::vector<ContentCoding> offered;
    ContentCoding want;
  };
  const std::vector<Case> cases = {
      {"", both, kIdentity},                             // no header: today's bytes
      {"gzip", {}, kIdentity},                           // nothing offered
      {"identity", both, kIdentity},                     //
      {"gzip", both, kGzip},                             //
      {"GZip", both, kGzip},                             // tokens are case-insensitive
      {"x-gzip", both, kGzip},                           // the old alias
      {"gzip, deflate, br", both, kGzip},                // Go, Python requests, curl --compressed
      {"gzip, zstd", both, kZstd},                       // equal weights: the service's order
      {"zstd, gzip", std::vector{kGzip, kZstd}, kGzip},  //
      {"gzip;q=1, zstd;q=0.5", both, kGzip},             // the client's weights first
      {"zstd;q=0.001, gzip;q=0", both, kZstd},           // lowest weight is still acceptable
      {"gzip;q=0", both, kIdentity},                     // q=0: not acceptable
      {"*", both, kZstd},                                // any coding
      {"*;q=0.5, zstd;q=0", both, kGzip},                // "*" covers what is not named
      {"*;q=0", both, kIdentity},                        // none acceptable: plain
      {"identity;q=1, gzip;q=0.5", both, kIdentity},     // identity preferred
      {"identity;q=0.5, gzip;q=0.5", both, kGzip},       // a coding wins a tie with identity
      {"identity;q=0, gzip;q=0.1", both, kGzip},         //
      {"zstd", gzip_only, kIdentity},                    // asked for what is not offered
      {"gzip;q=2", both, kIdentity},                     // malformed weights are ignored
      {"gzip;q=0.1234", both, kIdentity},                //
      {"gzip;q=abc, zstd", both, kZstd},                 //
      {"  gzip ; Q=0.8 ,, zstd ; q=0.9", both, kZstd},   // spaces, empty elements, case of q
      {"gzip;level=1;q=0.7, zstd;q=0.6", both, kGzip},   // other parameters
      {"br, compress", both, kIdentity},                 // unknown codings
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Accept-Encoding: " + c.accept);
    EXPECT_EQ(CodingName(NegotiateCoding(c.accept, c.offered)), CodingName(c.want));
  }
}

TEST(ContentCoding, OfferedListKeepsOrderAndRefusesUnknownNames) {
  EXPECT_EQ(*ParseOfferedCodings(""), std::vector<ContentCoding>{});
  EXPECT_EQ(*ParseOfferedCodings("zstd,gzip"), (std::vector{kZstd, kGzip}));
  EXPECT_EQ(*ParseOfferedCodings(" GZIP , zstd,gzip,"), (std::vector{kGzip, kZstd}));
  auto bad = ParseOfferedCodings("zstd,br");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().What(), "unknown content coding \"br\" (known: gzip, zstd)");
}

}  // namespace
}  // namespace dbpg::http
