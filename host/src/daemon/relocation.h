#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

// Moving a daemon that runs from the application folder into the per-user
// install folder, once per start of the application.
namespace corvane::daemon {

// The program and arguments the daemon's service starts.
struct ServiceCommand {
  std::string command;
  std::vector<std::string> args;
};

// Bytes of a service definition as text: UTF-16LE after an FF FE mark, else
// lossy UTF-8.
std::string decode_task_definition(std::string_view bytes);

// The trimmed, reference-decoded text of the first <name>...</name> element.
std::optional<std::string> xml_element_text(std::string_view text, std::string_view name);

// Splits a command line: blanks and tabs separate, double quotes group (and are
// dropped), a backslash escapes only a following double quote.
std::vector<std::string> split_command_line(std::string_view text);

// A Task Scheduler definition's <Command> and split <Arguments>.
std::optional<ServiceCommand> task_command(std::string_view text);

// A systemd unit's ExecStart= in [Service]: the program and its arguments.
std::optional<ServiceCommand> unit_exec_start(std::string_view text);

// The model of "--default-model M" or "--default-model=M", the first that
// appears; "--default-model" in the last place names none.
std::optional<std::string> default_model_argument(const std::vector<std::string>& args);

// When the daemon's service runs a locked (running) daemon file straight from
// the application folder, and is not standalone: reinstall the shipped daemon
// into the install folder under the install lock and start it there with the
// service's default model. Returns the one line to report, none when nothing
// was to be done.
std::optional<std::string> relocate_daemon_out_of_app_folder(platform::System& sys);

// The real platform; the line goes to standard error.
void relocate_daemon_out_of_app_folder();

// Starts the relocation on a detached thread of its own, once per process.
// When no thread can be started the process cannot go on: it reports that and
// aborts.
void start_relocation_thread();

}  // namespace corvane::daemon
