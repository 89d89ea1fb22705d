// Entities written as one line each, so tests can compare whole lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::test {

// `value@start-end` followed by the attributes that are set, as in
// `sk-…@0-51 subtype=openai-key prefixEnd=3`; "{}" marks attributes with no
// member set.
std::string describe(const Entity& entity);
std::vector<std::string> describe(const std::vector<Entity>& entities);

// `unit` written `count` times.
std::string repeat(std::string_view unit, std::size_t count);

// A text and the described entities an extractor must find in it.
struct Case {
  std::string text;
  std::vector<std::string> expected;
};
// Checks every case, each under its text as the trace.
void expect_cases(const EntityExtractor& extractor, const std::vector<Case>& cases);

}  // namespace tervo::engine::test
