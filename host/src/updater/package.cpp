#include "updater/package.h"

#include <brotli/decode.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace corvane::updater {

namespace {

constexpr size_t kBlock = 512;

std::string os_text(const std::string& what) {
  const int e = errno;
  return what + ": " + std::strerror(e) + " (os error " + std::to_string(e) + ")";
}

bool write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// A NUL-terminated text field of at most `n` bytes.
std::string_view field(const char* p, size_t n) { return std::string_view(p, strnlen(p, n)); }

// An octal number field: blanks, digits, then NUL or blank to the end.
std::optional<uint64_t> octal(const char* p, size_t n) {
  size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i, ++digits) {
    if (v > (UINT64_MAX >> 3)) return std::nullopt;
    v = v * 8 + static_cast<uint64_t>(p[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  for (; i < n; ++i) {
    if (p[i] != '\0' && p[i] != ' ') return std::nullopt;
  }
  return v;
}

bool safe_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Reads tar blocks as the decompressor hands them over.
class TarReader {
 public:
  TarReader(const std::string& dir, const PackageRules& rules, const std::function<void(const std::string&)>& on_file)
      : dir_(dir), rules_(rules), on_file_(on_file) {}
  ~TarReader() {
    if (out_ >= 0) ::close(out_);
  }

  std::expected<void, std::string> consume(const char* data, size_t n) {
    unpacked_ += n;
    if (unpacked_ > rules_.max_unpacked_bytes) {
      return std::unexpected("the package unpacks to more than " + std::to_string(rules_.max_unpacked_bytes) +
                             " bytes");
    }
    while (n > 0) {
      if (state_ == State::Data) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(n, remaining_));
        if (!write_all(out_, data, take)) return std::unexpected(os_text("write " + current_));
        data += take;
        n -= take;
        remaining_ -= take;
        if (remaining_ == 0) {
          if (auto done = finish_file(); !done) return done;
        }
        continue;
      }
      if (state_ == State::Padding) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(n, remaining_));
        data += take;
        n -= take;
        remaining_ -= take;
        if (remaining_ == 0) state_ = State::Header;
        continue;
      }
      if (state_ == State::End) {
        if (std::any_of(data, data + n, [](char c) { return c != '\0'; })) {
          return std::unexpected("the package holds data after the end of its archive");
        }
        return {};
      }
      const size_t take = std::min(n, kBlock - header_fill_);
      std::memcpy(header_ + header_fill_, data, take);
      header_fill_ += take;
      data += take;
      n -= take;
      if (header_fill_ == kBlock) {
        header_fill_ = 0;
        if (auto ok = header(); !ok) return ok;
      }
    }
    return {};
  }

  std::expected<void, std::string> finish() {
    if (state_ != State::End) return std::unexpected("the package's archive is cut short");
    if (!seen_.contains(rules_.required)) return std::unexpected("the package holds no " + rules_.required);
    const int d = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0 || ::fsync(d) != 0) {
      const auto err = os_text("sync " + dir_);
      if (d >= 0) ::close(d);
      return std::unexpected(err);
    }
    ::close(d);
    return {};
  }

 private:
  enum class State { Header, Data, Padding, End };

  std::expected<void, std::string> header() {
    const char* h = header_;
    if (std::all_of(h, h + kBlock, [](char c) { return c == '\0'; })) {
      state_ = State::End;
      return {};
    }
    const auto sum = octal(h + 148, 8);
    uint64_t actual = 0;
    for (size_t i = 0; i < kBlock; ++i) actual += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
    if (!sum || *sum != actual) return std::unexpected("the package is not a valid tar archive");

    const std::string_view magic(h + 257, 8);
    std::string name;
    if (magic.substr(0, 6) == std::string_view("ustar\0", 6)) {
      const std::string_view prefix = field(h + 345, 155);
      if (!prefix.empty()) name = std::string(prefix) + "/";
    } else if (magic != std::string_view("ustar  \0", 8)) {
      return std::unexpected("the package is not a valid tar archive");
    }
    name += field(h, 100);
    const char type = h[156];
    if (type == '1' || type == '2') return std::unexpected("the package holds a link: " + name);
    if (type != '0' && type != '\0') return std::unexpected("the package holds an entry that is not a file: " + name);
    if (!safe_name(name)) return std::unexpected("the package holds an unsafe path: " + name);
    if (std::find(rules_.allowed.begin(), rules_.allowed.end(), name) == rules_.allowed.end()) {
      return std::unexpected("the package holds a file it may not: " + name);
    }
    if (!seen_.insert(name).second) return std::unexpected("the package holds " + name + " twice");
    const auto size = octal(h + 124, 12);
    const auto mode = octal(h + 100, 8);
    if (!size || !mode) return std::unexpected("the package is not a valid tar archive");
    if (*size > rules_.max_unpacked_bytes) {
      return std::unexpected("the package unpacks to more than " + std::to_string(rules_.max_unpacked_bytes) +
                             " bytes");
    }

    current_ = name;
    const mode_t file_mode = (*mode & 0111) ? 0755 : 0644;
    const std::string path = dir_ + "/" + name;
    out_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode);
    if (out_ < 0) return std::unexpected(os_text("create " + path));
    ::fchmod(out_, file_mode);  // not narrowed by the umask
    remaining_ = *size;
    padding_ = (kBlock - *size % kBlock) % kBlock;
    state_ = State::Data;
    if (remaining_ == 0) return finish_file();
    return {};
  }

  std::expected<void, std::string> finish_file() {
    if (::fsync(out_) != 0 || ::close(out_) != 0) {
      out_ = -1;
      return std::unexpected(os_text("write " + current_));
    }
    out_ = -1;
    if (on_file_) on_file_(current_);
    remaining_ = padding_;
    state_ = remaining_ > 0 ? State::Padding : State::Header;
    return {};
  }

  const std::string& dir_;
  const PackageRules& rules_;
  const std::function<void(const std::string&)>& on_file_;
  State state_ = State::Header;
  char header_[kBlock];
  size_t header_fill_ = 0;
  uint64_t remaining_ = 0;
  uint64_t padding_ = 0;
  uint64_t unpacked_ = 0;
  int out_ = -1;
  std::string current_;
  std::set<std::string> seen_;
};

}  // namespace

PackageRules app_package_rules(uint64_t max_unpacked_bytes) {
  return PackageRules{{"Corvane", "vaned", "corv"}, "Corvane", max_unpacked_bytes};
}

std::expected<void, std::string> unpack_package(int fd, const std::string& dir, const PackageRules& rules,
                                                const std::function<void(const std::string&)>& on_file) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!dec) return std::unexpected("the decompressor failed to start");
  TarReader tar(dir, rules, on_file);
  std::vector<uint8_t> in(1 << 16), out(1 << 16);
  off_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  bool input_done = false;
  while (result != BROTLI_DECODER_RESULT_SUCCESS) {
    ssize_t got = 0;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (input_done) return std::unexpected("the package is cut short");
      got = ::pread(fd, in.data(), in.size(), offset);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_text("read the package"));
      }
      if (got == 0) {
        input_done = true;
        continue;
      }
      offset += got;
    }
    size_t avail_in = static_cast<size_t>(got);
    const uint8_t* next_in = in.data();
    do {
      size_t avail_out = out.size();
      uint8_t* next_out = out.data();
      result = BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
      if (result == BROTLI_DECODER_RESULT_ERROR) return std::unexpected("the package is not Brotli-compressed data");
      const size_t produced = out.size() - avail_out;
      if (produced > 0) {
        if (auto ok = tar.consume(reinterpret_cast<const char*>(out.data()), produced); !ok) return ok;
      }
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT ||
             (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in > 0));
    if (result == BROTLI_DECODER_RESULT_SUCCESS && avail_in > 0) {
      return std::unexpected("the package holds data after its compressed stream");
    }
  }
  char extra;
  if (::pread(fd, &extra, 1, offset) > 0) return std::unexpected("the package holds data after its compressed stream");
  return tar.finish();
}

}  // namespace corvane::updater
