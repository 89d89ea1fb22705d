// The application's entry: assembles the services and runs until asked to stop.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/src/capture_wiring.h"
#include "shell/include/app.h"

namespace tervo {

// The desktop the program runs on, picked by the entry point.
struct RunBackends {
  // The shell's application builder for the data folder.
  std::function<std::unique_ptr<shell::Builder>(const std::filesystem::path& data_dir)> shell;
  // The capture's platform; an error text when the desktop is not there.
  std::function<std::expected<CapturePlatform, std::string>()> capture;
};

// Returns the process exit code. Without backends only the history database
// is prepared; with them, copies are recorded until SIGINT or SIGTERM.
int run(int argc, char** argv, RunBackends backends = {});

}  // namespace tervo
