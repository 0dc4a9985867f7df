/*
 * Turns the operator's list of codings and a request's Accept-Encoding into the one coding a
 * response uses. NegotiateCoding has ReadWeights split the header at commas, and ParseElement and
 * ParseQ reduce each element to a token and a weight in thousandths. The weights land in one slot
 * per coding plus one for "*", and the offered list is then scanned in its own order for the
 * highest.
 */
#include "http/content_coding.hpp"

#include <array>
#include <optional>
#include <string>

#include <boost/beast/core/string.hpp>

namespace dbpg::http {

namespace {

using boost::beast::iequals;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A qvalue in thousandths: "0", "0.5", "1", "1.000"; nullopt when malformed.
std::optional<int> ParseQ(std::string_view v) {
  if (v.empty() || (v[0] != '0' && v[0] != '1')) return std::nullopt;
  int whole = v[0] - '0';
  v.remove_prefix(1);
  if (v.empty()) return whole * 1000;
  // The point and at most three digits fit in 4 characters, so "0.1234" is refused, while "1."
  // passes and gives 1000.
  if (v[0] != '.' || v.size() > 4) return std::nullopt;
  int frac = 0;
  int scale = 100;
  for (char c : v.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    // Each place is worth a tenth of the one before: "0.25" gives 2 * 100 + 5 * 10 = 250.
    frac += (c - '0') * scale;
    scale /= 10;
  }
  // Keeps the result within 0 to 1000: "1.000" passes, "1.5" does not.
  if (whole == 1 && frac != 0) return std::nullopt;
  return whole * 1000 + frac;
}

// One element of the header: its coding token and weight (1000 when no q).
struct Weighted {
  std::string_view coding;
  int q = 1000;
};

// The element's coding and q; nullopt when its q is malformed (the element is ignored).
std::optional<Weighted> ParseElement(std::string_view element) {
  Weighted w;
  const auto semi = element.find(';');
  w.coding = Trim(element.substr(0, semi));
  std::string_view params = semi == std::string_view::npos ? std::string_view{} : element.substr(semi + 1);
  while (!params.empty()) {
    const auto next = params.find(';');
    const std::string_view param = Trim(params.substr(0, next));
    params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
    const auto eq = param.find('=');
    // Parameters other than q are skipped; of several well-formed q the last one counts.
    if (eq == std::string_view::npos || !iequals(Trim(param.substr(0, eq)), "q")) continue;
    auto q = ParseQ(Trim(param.substr(eq + 1)));
    if (!q) return std::nullopt;
    w.q = *q;
  }
  return w;
}

bool Names(std::string_view token, ContentCoding coding) {
  if (coding == ContentCoding::kGzip && iequals(token, "x-gzip")) return true;
  return iequals(token, CodingName(coding));
}

// What the header says of each coding: the q of its own element, else that of "*".
struct Weights {
  // Indexed by the enum's value, so the size must grow with ContentCoding. An empty slot means not
  // named, which differs from 0, a refusal: in "gzip;q=0, *" gzip stays at 0 and does not take the
  // 1000 of "*".
  std::array<std::optional<int>, 3> own;
  std::optional<int> star;

  [[nodiscard]] std::optional<int> Of(ContentCoding c) const {
    const auto& q = own[static_cast<std::size_t>(c)];
    return q ? q : star;
  }
};

Weights ReadWeights(std::string_view accept) {
  Weights w;
  while (!accept.empty()) {
    const auto comma = accept.find(',');
    const std::string_view element = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view{} : accept.substr(comma + 1);
    auto e = ParseElement(element);
    if (!e || e->coding.empty()) continue;
    if (e->coding == "*") {
      w.star = std::max(w.star.value_or(0), e->q);
      continue;
    }
    for (auto c : {ContentCoding::kIdentity, ContentCoding::kGzip, ContentCoding::kZstd}) {
      auto& q = w.own[static_cast<std::size_t>(c)];
      // A coding named twice keeps its highest weight, and value_or(0) still records a q of 0 as
      // named.
      if (Names(e->coding, c)) q = std::max(q.value_or(0), e->q);
    }
  }
  return w;
}

}  // namespace

std::string_view CodingName(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::kGzip:
      return "gzip";
    case ContentCoding::kZstd:
      return "zstd";
    case ContentCoding::kIdentity:
      break;
  }
  return "identity";
}

core::Result<std::vector<ContentCoding>> ParseOfferedCodings(std::string_view text) {
  std::vector<ContentCoding> offered;
  while (!Trim(text).empty()) {
    const auto comma = text.find(',');
    const std::string_view name = Trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (name.empty()) continue;
    std::optional<ContentCoding> found;
    // Identity cannot be offered by name, and "x-gzip" is unknown here although Names accepts it
    // in a header.
    for (auto c : {ContentCoding::kGzip, ContentCoding::kZstd}) {
      if (iequals(name, CodingName(c))) found = c;
    }
    if (!found) {
      return core::Fail(core::Error::New("unknown content coding \"" + std::string(name) + "\" (known: gzip, zstd)"));
    }
    // A repeated name keeps its first place: "zstd,gzip,zstd" offers zstd, then gzip.
    if (std::find(offered.begin(), offered.end(), *found) == offered.end()) offered.push_back(*found);
  }
  return offered;
}

ContentCoding NegotiateCoding(std::string_view accept, const std::vector<ContentCoding>& offered) {
  if (offered.empty() || Trim(accept).empty()) return ContentCoding::kIdentity;
  const Weights w = ReadWeights(accept);
  ContentCoding best = ContentCoding::kIdentity;
  int best_q = 0;
  for (auto c : offered) {
    const int q = w.Of(c).value_or(0);
    // Strictly greater, so a tie stays with the earlier offered coding and a q of 0 never wins.
    // With zstd and gzip offered, "gzip;q=0.8, *;q=0.5" weighs zstd 500 and gzip 800, and gzip is
    // picked.
    if (q > best_q) {
      best = c;
      best_q = q;
    }
  }
  // Identity is always acceptable, but preferred only when the header weighs
  // it (by name or by "*") above every offered coding.
  const int identity_q = w.own[0].value_or(w.star.value_or(0));
  if (best_q == 0 || identity_q > best_q) return ContentCoding::kIdentity;
  return best;
}

}  // namespace dbpg::http
