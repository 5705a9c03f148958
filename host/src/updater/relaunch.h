#pragma once

#include <expected>
#include <string>

namespace corvane::updater {

// The program that starts this installation: the stable path of the layout
// that `running_executable` belongs to, else that executable itself. A restart
// runs it; the autostart and link-handler entries should name it too.
std::string stable_program(const std::string& running_executable);

// Whether `program` is an executable regular file; the reason otherwise.
std::expected<void, std::string> check_runnable(const std::string& program);

// Replaces the process with `program`, run without arguments; the process id
// stays. Every descriptor but standard input, output and error is closed on
// the way. Returns only when that fails, with the reason.
std::string exec_replacing(const std::string& program);

}  // namespace corvane::updater
