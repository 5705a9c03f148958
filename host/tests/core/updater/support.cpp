/*
 * Helpers for the updater tests. They find programs on PATH, run external tools with a 60-second
 * limit, make and check minisign signatures with the real tool, and build payloads as base64 text,
 * ustar archives and brotli streams. MinisignKey creates its key pair in its own temporary folder
 * when constructed, and pubkey_path, sign and minisign_accepts all read that folder's files.
 */
#include "core/updater/support.h"

#include <brotli/encode.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "platform/system.h"

namespace corvane::test {

std::string on_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  // With PATH unset, only /usr/bin and /bin are searched.
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // When nothing is found, the bare name is returned and the runner reports the failure.
  return program;
}

std::string run_tool(const std::string& program, const std::vector<std::string>& args) {
  auto r = platform::real_system().runner.run({on_path(program), args, std::chrono::seconds(60)});
  // A tool that cannot be started and a run that does not succeed both throw; the latter joins the
  // tool's standard output and error into the message.
  if (!r) throw std::runtime_error(program + ": " + r.error().text());
  if (!r->success()) throw std::runtime_error(program + " failed: " + r->out + r->err);
  return r->out;
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the terminating NUL, so the string is cut back to the text the
  // encoder wrote.
  out.resize(std::strlen(out.c_str()));
  return out;
}

MinisignKey::MinisignKey() {
  run_tool("minisign", {"-G", "-W", "-f", "-p", pubkey_path(), "-s", (dir_ / "key.sec").string()});
}

std::string MinisignKey::pubkey_base64() const { return base64(read_file(pubkey_path())); }

std::string MinisignKey::sign(const std::string& file, const std::string& trusted_comment, bool legacy) const {
  const std::string sig = (dir_ / "out.minisig").string();
  std::vector<std::string> args{"-S", "-s", (dir_ / "key.sec").string(), "-m", file, "-x", sig, "-t", trusted_comment};
  if (legacy) args.push_back("-l");
  run_tool("minisign", args);
  return read_file(sig);
}

bool minisign_accepts(const MinisignKey& key, const std::string& file, const std::string& signature_text) {
  TempDir dir;
  write_file((dir / "sig").string(), signature_text);
  auto r = platform::real_system().runner.run(
      {on_path("minisign"), {"-V", "-q", "-p", key.pubkey_path(), "-m", file, "-x", (dir / "sig").string()}, std::chrono::seconds(60)});
  // Unlike run_tool, a tool that cannot start or that rejects the signature gives false instead of
  // throwing.
  return r && r->success();
}

std::string tar_archive(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const TarEntry& e : entries) {
    // The fields sit at the fixed ustar offsets: name, mode, uid, gid, size, mtime, checksum,
    // type, link name and magic.
    char h[512] = {};
    std::strncpy(h, e.name.c_str(), 100);
    std::snprintf(h + 100, 8, "%07o", e.mode);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    std::snprintf(h + 124, 12, "%011zo", e.data.size());
    std::snprintf(h + 136, 12, "%011o", 0);
    // The checksum is summed with its own eight bytes counted as spaces. It is then written as six
    // octal digits and a NUL, leaving the last byte a space.
    std::memset(h + 148, ' ', 8);
    h[156] = e.type;
    std::strncpy(h + 157, e.link.c_str(), 100);
    std::memcpy(h + 257, "ustar\0" "00", 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    out.append(h, 512);
    out += e.data;
    // Data is padded to a whole block: 700 bytes leave 700 % 512 = 188, so 324 zero bytes follow,
    // and 512 bytes take none.
    out.append((512 - e.data.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

std::string brotli(const std::string& bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  std::string out(size, '\0');
  // The size goes in as the buffer's capacity and comes back as the compressed length, and out is
  // trimmed to it.
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli failed");
  }
  out.resize(size);
  return out;
}

}  // namespace corvane::test
