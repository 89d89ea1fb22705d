# The attributions manifest: the licences of what the program links and ships,
# generated at build time by tools/attributions and compiled into tervo_core.
#
# Debian packages whose code the program links (shared libraries) or compiles
# in (header-only libraries), each with the SPDX identifier of the licence its
# copyright file gives for the code we use. Add a line when a library joins.
set(TERVO_ATTRIBUTION_DEBIAN_PACKAGES
  "libc6|LGPL-2.1-or-later"
  "libgcc-s1|GPL-3.0-or-later WITH GCC-exception-3.1"
  "libstdc++6|GPL-3.0-or-later WITH GCC-exception-3.1"
  "libicu72|MIT"
  "libfmt9|MIT"
  "libpcre2-8-0|BSD-3-Clause"
  "nlohmann-json3-dev|MIT"
  "libbrotli1|MIT"
  "libglib2.0-0|LGPL-2.1-or-later"
  "libgtk-3-0|LGPL-2.1-or-later"
  "libwebkit2gtk-4.1-0|LGPL-2.1-or-later AND BSD-2-Clause"
  "libjavascriptcoregtk-4.1-0|LGPL-2.1-or-later AND BSD-2-Clause"
  "libayatana-appindicator3-1|LGPL-2.1-only OR LGPL-3.0-only"
  "libdbusmenu-glib4|LGPL-2.1-only OR LGPL-3.0-only"
  "libsoup-3.0-0|LGPL-2.0-or-later"
  "libcairo2|LGPL-2.1-only OR MPL-1.1"
  "libgdk-pixbuf-2.0-0|LGPL-2.1-or-later"
  "librsvg2-2|LGPL-2.1-or-later"
  "libx11-6|X11"
  "libxfixes3|MIT"
  "libxtst6|MIT"
  "libxres1|MIT"
  "libpng16-16|libpng-2.0"
  "libjpeg62-turbo|IJG AND BSD-3-Clause AND Zlib"
  "libtiff6|libtiff"
  "libpoppler-cpp0v5|GPL-2.0-only OR GPL-3.0-only"
  "libsodium23|ISC"
  "libcurl4|curl"
  "libarchive13|BSD-2-Clause")
# What is compiled in rather than linked: no link line names it.
set(TERVO_ATTRIBUTION_COMPILED_IN nlohmann-json3-dev sqlite)

set(attributions_dir ${CMAKE_BINARY_DIR}/attributions)
file(MAKE_DIRECTORY ${attributions_dir})
set(attribution_args)
set(attribution_inputs)

foreach(entry ${TERVO_ATTRIBUTION_DEBIAN_PACKAGES})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 pkg)
  list(GET parts 1 spdx)
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${pkg}
    OUTPUT_VARIABLE version RESULT_VARIABLE rc ERROR_QUIET)
  set(copyright /usr/share/doc/${pkg}/copyright)
  if(NOT rc EQUAL 0 OR version STREQUAL "" OR NOT EXISTS ${copyright})
    message(FATAL_ERROR "attributions: Debian package ${pkg} (or its copyright file) is missing")
  endif()
  list(APPEND attribution_args --package native ${pkg} ${version} "${spdx}" ${copyright})
  list(APPEND attribution_inputs ${copyright})
endforeach()

# The SQLite amalgamation carries its blessing at the head of sqlite3.h.
file(STRINGS ${sqlite_src}/sqlite3.h sqlite_head LIMIT_COUNT 12)
set(sqlite_blessing "")
set(collect OFF)
foreach(line IN LISTS sqlite_head)
  if(line MATCHES "The author disclaims copyright")
    set(collect ON)
  endif()
  if(collect)
    string(REGEX REPLACE "^\\*\\* ?" "" line "${line}")
    string(APPEND sqlite_blessing "${line}\n")
  endif()
  if(line MATCHES "never taking more than you give")
    break()
  endif()
endforeach()
if(NOT sqlite_blessing MATCHES "never taking more than you give")
  message(FATAL_ERROR "attributions: no licence notice at the head of sqlite3.h")
endif()
file(WRITE ${attributions_dir}/sqlite-blessing.txt.new "${sqlite_blessing}")
file(COPY_FILE ${attributions_dir}/sqlite-blessing.txt.new ${attributions_dir}/sqlite-blessing.txt ONLY_IF_DIFFERENT)
file(STRINGS ${sqlite_src}/VERSION sqlite_version LIMIT_COUNT 1)
list(APPEND attribution_args --package native sqlite ${sqlite_version} "Public Domain" ${attributions_dir}/sqlite-blessing.txt)

# The front end's npm packages, once it has a lock file.
set(renderer_dir ${CMAKE_SOURCE_DIR}/packages/renderer)
if(EXISTS ${renderer_dir}/package-lock.json)
  list(APPEND attribution_args --npm ${renderer_dir})
  list(APPEND attribution_inputs ${renderer_dir}/package-lock.json)
endif()

set(TERVO_ATTRIBUTIONS_JSON ${attributions_dir}/attributions.json)
set(TERVO_ATTRIBUTIONS_CPP ${attributions_dir}/attributions_manifest.cpp)
add_custom_command(
  OUTPUT ${TERVO_ATTRIBUTIONS_JSON} ${TERVO_ATTRIBUTIONS_CPP}
  COMMAND tervo-attributions --json ${TERVO_ATTRIBUTIONS_JSON} --cpp ${TERVO_ATTRIBUTIONS_CPP} ${attribution_args}
  DEPENDS tervo-attributions ${attribution_inputs} ${attributions_dir}/sqlite-blessing.txt
  COMMENT "Writing the attributions manifest"
  VERBATIM)
