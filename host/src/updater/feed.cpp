#include "updater/feed.h"

#include <sodium.h>

#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/permissions.h"
#include "platform/json_read.h"

namespace corvane::updater {

namespace {

std::optional<std::string> text_member(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> decode_base64_text(const std::string& b64) {
  std::string out(b64.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (b64.empty() ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != b64.data() + b64.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace

std::string_view platform_name() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

std::expected<std::optional<Offer>, std::string> read_feed(std::string_view body, std::string_view platform,
                                                           const Version& running, size_t max_bytes) {
  if (body.size() > max_bytes) return std::unexpected("the update feed is larger than allowed");
  const auto read = platform::read_json<nlohmann::json>(body);
  if (!read || !read->is_object()) return std::unexpected("the update feed is not a JSON object");
  const nlohmann::json& feed = *read;
  const auto version_text = text_member(feed, "version");
  if (!version_text) return std::unexpected("the update feed names no version");
  // A leading "v" is tolerated, as release tags often carry one.
  std::string_view vt = *version_text;
  if (vt.starts_with('v')) vt.remove_prefix(1);
  auto version = parse_version(vt);
  if (!version) return std::unexpected("the update feed's version is not a release version: " + *version_text);
  if (compare(*version, running) <= 0) return std::optional<Offer>();

  auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object()) return std::unexpected("the update feed has no platforms");
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) return std::optional<Offer>();
  if (!entry->is_object()) return std::unexpected("the update feed's entry for this platform is not an object");

  Offer offer;
  offer.version = *version;
  offer.notes = text_member(feed, "notes").value_or("");
  offer.pub_date = text_member(feed, "pub_date").value_or("");
  const auto url = text_member(*entry, "url");
  if (!url) return std::unexpected("the update feed names no package URL");
  auto parsed = manifest::parse_url(*url);
  if (!parsed || parsed->scheme != "https" || !parsed->has_authority) {
    return std::unexpected("the package URL is not an https URL");
  }
  offer.url = *url;
  const auto sig_b64 = text_member(*entry, "signature");
  if (!sig_b64) return std::unexpected("the update feed names no signature");
  const auto sig_text = decode_base64_text(*sig_b64);
  if (!sig_text) return std::unexpected("the package signature is not base64");
  auto sig = parse_signature(*sig_text);
  if (!sig) return std::unexpected(sig.error());
  offer.signature = std::move(*sig);
  return offer;
}

std::expected<void, std::string> check_trusted_comment(std::string_view comment, const Release& expected) {
  std::map<std::string, std::vector<std::string>> fields;
  size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    size_t j = i;
    while (j < comment.size() && comment[j] != ' ' && comment[j] != '\t') ++j;
    if (j > i) {
      const std::string_view token = comment.substr(i, j - i);
      const size_t colon = token.find(':');
      if (colon != std::string_view::npos) {
        fields[std::string(token.substr(0, colon))].emplace_back(token.substr(colon + 1));
      }
    }
    i = j;
  }
  const std::pair<const char*, const std::string*> wanted[] = {
      {"product", &expected.product}, {"platform", &expected.platform}, {"version", &expected.version}};
  for (const auto& [key, value] : wanted) {
    auto it = fields.find(key);
    if (it == fields.end() || it->second.size() != 1) {
      return std::unexpected(std::string("the signature's trusted comment does not name one ") + key);
    }
    if (it->second.front() != *value) {
      return std::unexpected(std::string("the package was signed for ") + key + " " + it->second.front() +
                             ", not " + *value);
    }
  }
  return {};
}

std::string trusted_comment_for(const Release& release) {
  return "product:" + release.product + " platform:" + release.platform + " version:" + release.version;
}

}  // namespace corvane::updater
