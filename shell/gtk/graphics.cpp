#include <dlfcn.h>

#include "shell/gtk/internal.h"

namespace tervo::shell::gtk {

namespace {

// EGL's constants and its one call made here, without the EGL headers.
constexpr int kEglExtensions = 0x3055;
using EglQueryString = const char* (*)(void* display, int name);

constexpr const char* kEglVendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";
constexpr const char* kEglVendorDirs = "__EGL_VENDOR_LIBRARY_DIRS";

}  // namespace

// The program's own process draws the pages' CPU-painted frames with cairo
// and never needs GL. Loading a GL driver only to ask it what it offers
// costs this process some 16 MiB that stays: the driver and the LLVM
// library under it relocate their data into private pages on load (GDK asks
// GLX for its visuals when the display opens; WebKit asks EGL when the first
// web view is made). So GDK is told to leave GL alone, and EGL's vendor list
// is settled now, while the list of vendor files names none; then the
// variable is removed again, for the web process needs EGL and inherits the
// environment of the moment it is started. Settings the user made are kept.
void keep_gl_out_of_this_process() {
  g_setenv("GDK_GL", "disable", FALSE);
  if (g_getenv(kEglVendorFiles) != nullptr || g_getenv(kEglVendorDirs) != nullptr) return;
  // WebKit links EGL, so it is already loaded; without it there is nothing to settle.
  void* egl = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (egl == nullptr) return;
  auto query = reinterpret_cast<EglQueryString>(dlsym(egl, "eglQueryString"));
  if (query != nullptr) {
    g_setenv(kEglVendorFiles, "/dev/null", TRUE);
    // Reading the client extensions loads the vendor list, once per process.
    (void)query(nullptr, kEglExtensions);
    g_unsetenv(kEglVendorFiles);
  }
  dlclose(egl);
}

}  // namespace tervo::shell::gtk
