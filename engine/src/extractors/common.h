// Machinery shared by the entity extractors: turning pattern matches into
// entities, a scan with a number-boundary test, and the overlap filter.
//
// Every loop searches the whole text from a byte position p (assertions see
// the text before p); after a match [s, e) it goes on at max(s + 1, e). A
// pattern that failed to compile finds nothing.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/src/core/regex.h"
#include "engine/src/core/types.h"

namespace tervo::engine::extractors {

// Attributes with the given members set; an empty text leaves its member absent.
EntityAttributes attributes(std::string_view subtype, std::string_view format = {}, std::string_view platform = {});

// Searches `re` from position 0 on: each match goes to `on_match`, whose
// answer is where the next search starts. Nothing when `re` did not compile.
void scan(std::string_view text, const LazyRegex& re, const std::function<std::size_t(const Captures&)>& on_match);

// The entities of every match of `re`, in text order.
std::vector<Entity> match_all(std::string_view text, const LazyRegex& re, EntityType type,
                              const AttributesBox& attributes = {});

// One entity for one match. When attributes are given and the pattern has a
// group named "prefix" that took part, `prefix_end` is that group's length.
Entity entity(const Captures& match, EntityType type, const AttributesBox& attributes = {});

// The matches of `re` that neither touch a digit on either side nor follow a
// word character (through any "(" and "+"), "/" or "\".
std::vector<Captures> scan_with(const LazyRegex& re, std::string_view text);

// Sorted by start, longer first at an equal start (stably); an entity that
// starts before the end of one kept earlier is dropped.
std::vector<Entity> sort_and_drop_overlaps(std::vector<Entity> entities);

// Sorted stably by start only.
void sort_by_start(std::vector<Entity>& entities);

// The phone entity of one match, its parentheses balanced.
Entity phone_entity(std::string_view text, Span match);

// True when a Unix path may start at byte `i`: at the start of the text or
// after white space, a quote, "(", "," or "[".
bool unix_path_boundary(std::string_view text, std::size_t i);

// Appends the user name of a home-folder match (group 1) unless the folder is
// a shared one; `unix_boundary` also asks `unix_path_boundary` at its start.
void push_username(std::vector<Entity>& out, std::string_view text, const Captures& match, bool unix_boundary);

// The ASCII digits of `text`, in order.
std::string card_digits(std::string_view text);
// "visa", "mastercard", "discover" or "amex" for a card number's digits.
std::optional<std::string_view> card_brand(std::string_view digits);

// Entities of the matches of a fixed-length vendor token that does not run on
// into further token characters.
std::vector<Entity> vendor_matches_fenced(std::string_view text, const LazyRegex& re, std::string_view subtype);

// OpenAI keys without a scope ("sk-" but not "sk-proj-", "sk-svcacct-",
// "sk-admin-" or "sk-ant-"), in text order.
std::vector<Entity> unscoped_openai_keys(std::string_view text);

// Colour function pattern builders.
std::string modern_body(std::string_view a, std::string_view b);
std::string color_function(std::string_view name, const std::vector<std::string>& alternatives);

}  // namespace tervo::engine::extractors
