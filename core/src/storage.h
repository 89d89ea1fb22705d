// Item reads on a connection the caller has locked.
#pragma once

#include "core/src/host_error.h"
#include "core/src/sqlite.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tervo::storage {

// The stored image_path of an item, or nothing when there is no such item or
// its image_path is NULL.
std::expected<std::optional<std::string>, HostError> image_path_for(sqlite::Connection& conn, std::string_view id);

}  // namespace tervo::storage
