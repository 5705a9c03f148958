#include "daemon/relocation.h"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "daemon/common.h"
#include "daemon/install.h"
#include "daemon/install_state.h"
#include "daemon/jobs.h"
#include "daemon/service.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace corvane::daemon {

using platform::kNativeStyle;

std::string decode_task_definition(std::string_view bytes) {
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xFE) {
    return platform::lossy_utf8(bytes);
  }
  std::string out;
  const std::size_t units = (bytes.size() - 2) / 2;
  const auto unit = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                 (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char16_t lo = unit(i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        platform::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    platform::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t{0xFFFD} : char32_t{u});
  }
  return out;
}

namespace {

// "+"? digits, as an unsigned 32-bit value.
std::optional<std::uint32_t> parse_u32(std::string_view s, int base) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::string> decode_reference(std::string_view body) {
  if (body == "lt") return "<";
  if (body == "gt") return ">";
  if (body == "amp") return "&";
  if (body == "quot") return "\"";
  if (body == "apos") return "'";
  if (!body.starts_with('#')) return std::nullopt;
  body.remove_prefix(1);
  std::optional<std::uint32_t> code;
  if (!body.empty() && (body.front() == 'x' || body.front() == 'X')) {
    code = parse_u32(body.substr(1), 16);
  } else {
    code = parse_u32(body, 10);
  }
  if (!code || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return std::nullopt;
  std::string out;
  platform::append_utf8(out, *code);
  return out;
}

}  // namespace

std::optional<std::string> xml_element_text(std::string_view text, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t body = start + open.size();
  const std::size_t end = text.find(close, body);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view raw = platform::trim_unicode(text.substr(body, end - body));

  std::string out;
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    const std::size_t semi = raw.find(';', amp + 1);
    const auto decoded = semi == std::string_view::npos ? std::nullopt : decode_reference(raw.substr(amp + 1, semi - amp - 1));
    if (decoded) {
      out += *decoded;
      i = semi + 1;
    } else {
      out += '&';
      i = amp + 1;
    }
  }
  return out;
}

std::vector<std::string> split_command_line(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false, quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t') {
      if (quoted) {
        current += c;
        in_arg = true;
      } else if (in_arg) {
        args.push_back(std::move(current));
        current.clear();
        in_arg = false;
      }
    } else if (c == '"') {
      quoted = !quoted;
      in_arg = true;
    } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
      current += '"';
      in_arg = true;
      ++i;
    } else {
      current += c;
      in_arg = true;
    }
  }
  if (in_arg) args.push_back(std::move(current));
  return args;
}

std::optional<ServiceCommand> task_command(std::string_view text) {
  auto command = xml_element_text(text, "Command");
  if (!command || command->empty()) return std::nullopt;
  return ServiceCommand{*command, split_command_line(xml_element_text(text, "Arguments").value_or(""))};
}

std::optional<ServiceCommand> unit_exec_start(std::string_view text) {
  std::optional<std::string> value;
  bool in_service = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = platform::trim_unicode(text.substr(pos, eol - pos));
    pos = eol + 1;
    if (line.starts_with('[')) {
      in_service = line == "[Service]";
      continue;
    }
    if (!in_service) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || platform::trim_unicode(line.substr(0, eq)) != "ExecStart") continue;
    // An empty assignment resets the list; the last one counts.
    std::string_view v = platform::trim_unicode(line.substr(eq + 1));
    while (!v.empty() && std::string_view("@-:+!").find(v.front()) != std::string_view::npos) v.remove_prefix(1);
    value = v.empty() ? std::nullopt : std::optional(std::string(v));
  }
  if (!value) return std::nullopt;
  auto words = split_command_line(*value);
  if (words.empty() || words.front().empty()) return std::nullopt;
  ServiceCommand cmd{words.front(), {words.begin() + 1, words.end()}};
  return cmd;
}

std::optional<std::string> default_model_argument(const std::vector<std::string>& args) {
  constexpr std::string_view flag = "--default-model";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == flag && i + 1 < args.size()) return args[i + 1];
    if (args[i].starts_with("--default-model=")) return args[i].substr(flag.size() + 1);
  }
  return std::nullopt;
}

std::optional<std::string> relocate_daemon_out_of_app_folder(platform::System& sys) {
  const auto app = detail::app_folder(sys);
  if (!app) return std::nullopt;
  auto bytes = sys.fs.read_file(task_definition_path(sys));
  if (!bytes) return std::nullopt;
  const auto service = unit_exec_start(decode_task_definition(*bytes));
  if (!service) return std::nullopt;
  const auto folder = platform::parent_path(kNativeStyle, service->command);
  if (!folder || !detail::same_folder(sys, *folder, *app)) return std::nullopt;
  if (sys.fs.lock_test(service->command) != platform::LockState::Locked) return std::nullopt;
  for (const auto& a : service->args) {
    if (a == "--standalone") return std::nullopt;
  }
  const auto model = default_model_argument(service->args);

  std::expected<StartOutcome, std::string> result;
  {
    std::lock_guard hold(install_lock());
    const InstallState state = probe_install_state(sys);
    result = install_bundled_daemon(sys, state, model);
  }
  if (!result) return "moving the daemon out of the app folder failed: " + result.error();
  if (!result->ok) {
    // The start itself failed: say so rather than claim a running daemon.
    std::string output(platform::trim_unicode(result->output));
    for (char& c : output) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    return "moving the daemon out of the app folder failed: " + result->corv + " up failed: " + output;
  }
  return "daemon moved out of the app folder; now started with " + result->corv;
}

void relocate_daemon_out_of_app_folder() {
  try {
    if (auto line = relocate_daemon_out_of_app_folder(platform::real_system())) std::cerr << *line << '\n';
  } catch (const std::exception& e) {
    std::cerr << "moving the daemon out of the app folder failed: " << e.what() << '\n';
  }
}

void start_relocation_thread() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      std::thread([] { relocate_daemon_out_of_app_folder(); }).detach();
    } catch (const std::system_error& e) {
      std::cerr << "could not start the daemon relocation thread: " << e.what() << '\n';
      std::abort();
    }
  });
}

}  // namespace corvane::daemon
