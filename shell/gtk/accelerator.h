// The shell's accelerator texts, as the GTK shell's menus and tray use them.
#pragma once

#include "shell/common/accelerator.h"

namespace tervo::shell::gtk {

using common::Accelerator;
using common::gtk_accelerator;
using common::parse_accelerator;

}  // namespace tervo::shell::gtk
