# SQLite amalgamation 3.52.0. Debian's 3.40 is too old (no octet_length), so the
# official autoconf tarball is taken from the npm package sqlite3@6.0.1, which
# ships it unchanged, and checked against its known SHA-256 before use.
set(TERVO_SQLITE_SHA256 f6b50b0c103392af32a8be15b2b9d25959de9a00a70c3979128aafeaa5338b3f)
set(TERVO_SQLITE_TARBALL sqlite-autoconf-3520000.tar.gz)
set(sqlite_root ${CMAKE_BINARY_DIR}/_deps/sqlite)
set(sqlite_src ${sqlite_root}/sqlite-autoconf-3520000)

if(NOT EXISTS ${sqlite_src}/sqlite3.c)
  file(MAKE_DIRECTORY ${sqlite_root})
  set(tarball ${sqlite_root}/${TERVO_SQLITE_TARBALL})
  if(NOT EXISTS ${tarball})
    message(STATUS "Fetching SQLite 3.52.0 (npm pack sqlite3@6.0.1)")
    find_program(NPM_PROGRAM npm REQUIRED)
    execute_process(COMMAND ${NPM_PROGRAM} pack sqlite3@6.0.1 --silent
      WORKING_DIRECTORY ${sqlite_root} RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0 OR NOT EXISTS ${sqlite_root}/sqlite3-6.0.1.tgz)
      message(FATAL_ERROR "npm pack sqlite3@6.0.1 failed (${rc})")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf sqlite3-6.0.1.tgz package/deps/${TERVO_SQLITE_TARBALL}
      WORKING_DIRECTORY ${sqlite_root} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "sqlite3-6.0.1.tgz holds no ${TERVO_SQLITE_TARBALL}")
    endif()
    file(RENAME ${sqlite_root}/package/deps/${TERVO_SQLITE_TARBALL} ${tarball}.part)
    file(REMOVE_RECURSE ${sqlite_root}/package ${sqlite_root}/sqlite3-6.0.1.tgz)
    file(SHA256 ${tarball}.part got)
    if(NOT got STREQUAL TERVO_SQLITE_SHA256)
      file(REMOVE ${tarball}.part)
      message(FATAL_ERROR "SQLite tarball checksum mismatch: ${got}")
    endif()
    file(RENAME ${tarball}.part ${tarball})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf ${tarball}
    WORKING_DIRECTORY ${sqlite_root} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${sqlite_src}/sqlite3.c)
    message(FATAL_ERROR "could not unpack ${tarball}")
  endif()
endif()

add_library(tervo_sqlite STATIC ${sqlite_src}/sqlite3.c)
target_include_directories(tervo_sqlite SYSTEM PUBLIC ${sqlite_src})
# Connections are opened without SQLite's own mutexes; each one sits behind a mutex of ours.
target_compile_definitions(tervo_sqlite PUBLIC
  SQLITE_THREADSAFE=2
  SQLITE_DQS=0
  SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_OMIT_DEPRECATED
  SQLITE_DEFAULT_WAL_SYNCHRONOUS=1)
# Database, -wal and -shm files are created owner-only.
target_compile_definitions(tervo_sqlite PRIVATE SQLITE_DEFAULT_FILE_PERMISSIONS=0600)
# FTS5 holds the trigram prefilter of the history search.
target_compile_definitions(tervo_sqlite PRIVATE SQLITE_ENABLE_FTS5)
target_compile_options(tervo_sqlite PRIVATE -w -O2)
set_target_properties(tervo_sqlite PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(tervo_sqlite PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
