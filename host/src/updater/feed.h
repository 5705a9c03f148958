#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "updater/minisign.h"
#include "updater/version.h"

namespace corvane::updater {

// This build's name for its platform in the feed ("linux-x86_64").
std::string_view platform_name();

// A newer release the feed offers for this platform.
struct Offer {
  Version version;
  std::string notes;     // may be empty
  std::string pub_date;  // as written, may be empty
  std::string url;       // https
  Signature signature;   // parsed, not yet checked against the package
};

// Reads the feed {version, notes, pub_date, platforms: {<platform>: {url,
// signature}}}, `signature` being the base64 text of a minisign signature file.
// None when the feed's version is not newer than `running` or it has no package
// for `platform`; an error for a feed that is too large or malformed, a
// package URL that is not https, or a signature that cannot be read.
std::expected<std::optional<Offer>, std::string> read_feed(std::string_view body, std::string_view platform,
                                                           const Version& running, size_t max_bytes);

// What a package's trusted comment must name: "product:<p> platform:<p>
// version:<v>", tokens separated by blanks; other tokens are allowed, these
// three must each appear once.
struct Release {
  std::string product;
  std::string platform;
  std::string version;
};
std::expected<void, std::string> check_trusted_comment(std::string_view comment, const Release& expected);

// The comment a release is signed with.
std::string trusted_comment_for(const Release& release);

}  // namespace corvane::updater
