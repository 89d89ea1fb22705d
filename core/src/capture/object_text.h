// The text a flavour bundle carries, for classification and display.
#pragma once

#include <optional>
#include <span>

#include "core/src/capture/clipboard.h"

namespace tervo::object_text {

inline constexpr std::size_t kMaxChars = 20000;

// The first usable text among the bundle's "public.utf8-plain-text" flavour,
// then its "public.mathml" flavour: valid UTF-8, at most 20000 characters,
// not blank; trimmed of white space at both ends.
std::optional<clipboard::ObjectText> object_text(std::span<const platform::Flavour> flavours);

}  // namespace tervo::object_text
