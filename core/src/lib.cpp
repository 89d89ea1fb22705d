#include "core/src/lib.h"

#include "core/src/paths.h"
#include "core/src/storage_setup.h"
#include "engine/src/core/log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tervo {
namespace {

constexpr const char* kAppVersion = TERVO_APP_VERSION;

// A start that cannot go on ends like an internal failure.
int setup_failed(const std::string& message) {
  LOG_ERROR("tervo_lib", "Failed to setup app: {}", message);
  std::fprintf(stderr, "Failed to setup app: %s\n", message.c_str());
  return 101;
}

}  // namespace

int run(int, char**) {
  auto data_dir = paths::data_dir();
  if (!data_dir) return setup_failed(data_dir.error());

  ConsoleFatalAlert alert;
  StorageSetup storage{*data_dir, kAppVersion, {}, FatalOutlet{&alert, [](int code) { std::exit(code); }}};
  auto db = setup_storage(storage);
  if (!db) return db.error().fatal ? 1 : setup_failed(db.error().message);

  std::printf("tervo %s: history database ready in %s; nothing else runs yet\n", kAppVersion,
              data_dir->c_str());
  return 0;
}

}  // namespace tervo
