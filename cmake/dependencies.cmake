# System libraries (Debian 12 packages; scripts/setup installs them).
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Threads REQUIRED)
# Image codecs (capture, previews) and base64 (icons).
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# Updates and the notice feed: HTTPS (libcurl) and the update archive (libarchive).
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
# The embedded page (Brotli) and the desktop shell (GTK 3, WebKitGTK 4.1, the tray).
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
# The Linux desktop backend: X11 with XFixes, XTest and the X Resource
# extension, and poppler for PDF pages.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xfixes xtst xres)
# A browser's page address over the accessibility bus (GDBus).
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(THUMBNAIL_LIBS REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0 librsvg-2.0 cairo)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
if(TERVO_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # The loopback HTTPS server of the update and notice tests.
  find_package(OpenSSL REQUIRED)
endif()
if(TERVO_BUILD_BENCH)
  find_package(benchmark QUIET)
endif()
