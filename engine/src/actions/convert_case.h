// Word splitting of identifiers and phrases (userAccountId, XMLParser,
// user-account_id), shared by case conversion and the .env key builder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tervo::engine::actions::convert_case {

// The words of a text, lower-cased with the full Unicode mapping. Space, "-"
// and "_" separate words and are dropped; an upper-case letter starts a word
// after a lower-case letter or a digit, and before a lower-case letter when
// it follows another upper-case letter. userAccountId gives user, account,
// id; XMLParser gives xml, parser; step2Done gives step2, done.
std::vector<std::string> to_words(std::string_view text);

}  // namespace tervo::engine::actions::convert_case
