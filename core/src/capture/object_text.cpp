/*
 * Picks one text out of a flavour bundle. The candidate types are tried in order of preference,
 * and one that is missing, not UTF-8, too long or blank gives way to the next instead of ending
 * the search.
 */
#include "core/src/capture/object_text.h"

#include <algorithm>
#include <array>

#include "base/log.h"
#include "base/utf8.h"
#include "core/src/util/utf8.h"
#include "engine/src/context/window_title.h"

namespace tervo::object_text {

namespace {

constexpr std::string_view kObjectTextLog = "tervo_lib::object_text";
constexpr std::array<std::string_view, 2> kCandidates = {"public.utf8-plain-text", "public.mathml"};

}  // namespace

std::optional<clipboard::ObjectText> object_text(std::span<const platform::Flavour> flavours) {
  for (std::string_view uti : kCandidates) {
    // Finds the first flavour of the type; a second one of the same type is not tried when the
    // first is refused.
    auto it = std::find_if(flavours.begin(), flavours.end(), [&](const platform::Flavour& f) { return f.type == uti; });
    if (it == flavours.end()) continue;
    const std::string_view text(reinterpret_cast<const char*>(it->data.data()), it->data.size());
    if (!utf8::is_valid(text)) {
      LOG_INFO(kObjectTextLog, "capture.object-text.not-utf8 uti={} bytes={}", uti, it->data.size());
      continue;
    }
    // Measured before trimming, so white space at the ends counts towards the limit.
    if (utf8::longer_than(text, kMaxChars)) {
      LOG_INFO(kObjectTextLog, "capture.object-text.over-cap uti={} bytes={} cap={}", uti, it->data.size(), kMaxChars);
      continue;
    }
    const std::string_view trimmed = engine::context::text_detail::trim_white_space(text);
    if (trimmed.empty()) continue;
    return clipboard::ObjectText{std::string(trimmed), std::string(uti)};
  }
  return std::nullopt;
}

}  // namespace tervo::object_text
