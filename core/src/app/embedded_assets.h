// The embedded page, generated at build time from the front end's output.
#pragma once

#include "shell/include/context.h"

namespace tervo::embedded_assets {

const shell::AssetTable& table();

}  // namespace tervo::embedded_assets
