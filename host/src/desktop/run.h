#pragma once

namespace corvane::desktop {

// The process entry after the runtime's own start-up: calls run().
int app_main(int argc, char** argv);

// Builds the application and runs its event loop until it exits.
int run(int argc, char** argv);

}  // namespace corvane::desktop
