// File extensions of the code languages the engine names.
//
// Read in two directions: by extension (the language of a file named in a
// window title) and by language (the extension the detection pipeline puts on
// a code signal: the first record of that language).
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tervo::engine::language_detectors {

struct LanguageExtension {
  std::string_view extension;  // lower case, without the dot
  std::string_view language;   // lower-case language id
};

// 66 records; every extension occurs once and the records of one language
// stand together.
extern const std::array<LanguageExtension, 66> LANGUAGE_EXTENSIONS;

// The extension of the first record whose language equals `language`.
std::optional<std::string_view> extension_for_language(std::string_view language);
// The language of the first record whose extension equals `extension` byte for
// byte (the caller lower-cases it).
std::optional<std::string_view> language_for_extension(std::string_view extension);

}  // namespace tervo::engine::language_detectors
