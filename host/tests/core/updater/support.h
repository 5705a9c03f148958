#pragma once

#include <string>
#include <vector>

#include "core/platform/test_system.h"
#include "core/support/temp_dir.h"

namespace corvane::test {

// A minisign key pair made with the real tool in a temporary folder that goes
// with it; the secret key never leaves that folder.
class MinisignKey {
 public:
  MinisignKey();
  // The base64 text of the public-key file, as the build settings hold it.
  std::string pubkey_base64() const;
  std::string pubkey_path() const { return (dir_ / "key.pub").string(); }
  // Signs `file` with the trusted comment; the signature file's text.
  std::string sign(const std::string& file, const std::string& trusted_comment, bool legacy = false) const;

 private:
  TempDir dir_;
};

// Whether the real tool accepts `signature_text` for `file` with `key`.
bool minisign_accepts(const MinisignKey& key, const std::string& file, const std::string& signature_text);

struct TarEntry {
  std::string name;
  std::string data;
  char type = '0';
  std::string link;
  unsigned mode = 0755;
};

// A ustar archive of the entries, ended by two zero blocks.
std::string tar_archive(const std::vector<TarEntry>& entries);
std::string brotli(const std::string& bytes);
std::string base64(const std::string& bytes);

using testing::read_file;
using testing::write_file;

// The program's path on PATH (a path is kept as it is).
std::string on_path(const std::string& program);

// Runs `program` with `args`; its standard output, or throws with its errors.
std::string run_tool(const std::string& program, const std::vector<std::string>& args);

}  // namespace corvane::test
