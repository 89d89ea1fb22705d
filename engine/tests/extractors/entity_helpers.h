// Entities written as one line each, so tests can compare whole lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/core/types.h"

namespace tervo::engine::test {

// `value@start-end` followed by the attributes that are set, as in
// `sk-…@0-51 subtype=openai-key prefixEnd=3`; "{}" marks attributes with no
// member set.
std::string describe(const Entity& entity);
std::vector<std::string> describe(const std::vector<Entity>& entities);

}  // namespace tervo::engine::test
