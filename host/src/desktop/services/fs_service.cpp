/*
 * Serves exists and read_text_file. The path argument is checked and normalised on the caller's
 * thread. The filesystem work then runs as a task on the runtime, which replies with a value or
 * with an exception's message. Both helpers throw on failure, so the task's single catch turns
 * every error into a reply.
 */
#include "desktop/services/fs_service.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "manifest/permissions.h"
#include "platform/system.h"
#include "platform/text.h"

namespace corvane::desktop {

namespace {

nlohmann::ordered_json exists(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // The type is checked before ec, so a missing path answers false rather than an error; any other
  // failure, or a folder, FIFO or device, throws.
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (ec) throw std::runtime_error("check " + path + ": " + platform::OsError::from_errno(ec.value()).text());
  if (status.type() != std::filesystem::file_type::regular) throw std::runtime_error("check " + path + ": not a regular file");
  return true;
}

nlohmann::ordered_json read_text_file(const std::string& path) {
  // The read takes at most FsService::kReadLimit bytes; an error result becomes the thrown
  // message.
  auto file = platform::real_system().fs.read_regular_file(path, FsService::kReadLimit);
  if (!file) throw std::runtime_error("read " + path + ": " + file.error().text());
  std::string_view bytes = file->bytes;
  // Only a byte-order mark at the very start is dropped; lossy_utf8 then decodes the rest,
  // replacing invalid sequences.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return platform::lossy_utf8(bytes);
}

}  // namespace

bool FsService::call(const std::string& command, const nlohmann::json& args, const Reply& reply) {
  if (command != "exists" && command != "read_text_file") return false;
  auto it = args.find("path");
  if (it == args.end() || !it->is_string()) {
    reply_error(reply, "invalid args `path` for command " + command + ": expected a string");
    return true;
  }
  // The permission set judged the path with "." and ".." resolved as text; the
  // same form is used here, so that a link before a ".." cannot lead elsewhere.
  const auto path = manifest::normalize_path(it->get<std::string>());
  if (!path) {
    reply_error(reply, "invalid args `path` for command " + command + ": the path is not absolute");
    return true;
  }
  // The lambda copies command, the normalised path and reply, because it runs after call has
  // returned; the second callback replies with a shutdown error in place of the task.
  runtime_.spawn(
      [command, path = *path, reply] {
        try {
          reply_value(reply, command == "exists" ? exists(path) : read_text_file(path));
        } catch (const std::exception& e) {
          reply_error(reply, e.what());
        }
      },
      [reply] { reply_error(reply, "the application is shutting down"); });
  return true;
}

}  // namespace corvane::desktop
