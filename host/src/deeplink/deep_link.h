#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::deeplink {

// The enrolment code of a link corvane://enroll?code=<8 to 64 of [A-Za-z0-9_-]>,
// or none when the link has any other shape. No percent-decoding is done.
std::optional<std::string> enroll_code(std::string_view link);

// The line written to standard error for a link that is not accepted.
std::string ignored_line(std::string_view link);

// Appends {"kind":"enroll","code":<code>} to out.
void write_deep_link_payload(std::string_view code, std::string& out);
std::string deep_link_payload(std::string_view code);

// The links of a new-link event: a JSON array of texts; none when the payload
// is not such an array.
std::optional<std::vector<std::string>> parse_new_url_payload(std::string_view json);

// The enrolment code waiting for the page.
class Pending {
 public:
  void store(std::string code);
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> code_;
};

// What the host does with one link handed to it.
class DeepLinkSink {
 public:
  virtual ~DeepLinkSink() = default;
  virtual void emit_deep_link(const std::string& payload_json) = 0;
  virtual void show_main_window() = 0;
  virtual void log_line(const std::string& line) = 0;
};

// Accepts or ignores a link: an accepted code goes to `pending`, the page hears
// "deep-link", and the window comes forward; any other link gives one line on
// standard error.
void handle_deep_link(std::string_view link, Pending& pending, DeepLinkSink& sink);

}  // namespace corvane::deeplink
