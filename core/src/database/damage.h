// The watch for damaged database files: the first SQLite error of the process
// that says a file is damaged (SQLITE_CORRUPT, SQLITE_NOTADB) is told to one
// listener, on the thread that met it.
#pragma once

#include <functional>

#include "core/src/database/sqlite.h"

namespace tervo::sqlite {

// Sets the listener and arms the watch again; an empty function disarms it.
void set_damage_listener(std::function<void(const Error&)> listener);

}  // namespace tervo::sqlite
