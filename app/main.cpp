#include "core/src/lib.h"
#include "platform/linux/x11_platform.h"
#include "shell/headless/headless.h"

int main(int argc, char** argv) {
  tervo::RunBackends backends;
  // Windows and the tray come with the desktop shell; until then the
  // in-process shell hosts the services.
  backends.shell = [](const std::filesystem::path& data_dir) -> std::unique_ptr<tervo::shell::Builder> {
    tervo::shell::headless::Options options;
    options.data_dir = data_dir;
    return std::make_unique<tervo::shell::headless::HeadlessBuilder>(options);
  };
  backends.capture = [] { return tervo::platform::x11::make_x11_platform(); };
  return tervo::run(argc, argv, std::move(backends));
}
