/*
 * Adds up evidence of tags, declarations and document types into a score, while two vote counters
 * beside it settle whether the text is called HTML or XML. The patterns are searched for anywhere
 * in the trimmed text, so markup inside other text counts too. An opening tag is required: without
 * one the detector gives nothing, whatever was earned before. The window title and the preferred
 * content kind can then raise the score, but cannot stand in for a tag.
 */
#include "engine/src/detectors/markup_detector.h"

#include "engine/src/core/regex.h"
#include "engine/src/detectors/detector_text.h"

namespace tervo::engine::detectors {

namespace {

const LazyRegex XML_DECL_RE(R"re((?i)<\?xml(?s:.))re");
const LazyRegex DOCTYPE_HTML_RE(R"re((?i)<!DOCTYPE\s+html[\s>])re");
const LazyRegex DOCTYPE_ANY_RE(R"re((?i)<!DOCTYPE\s+)re");
const LazyRegex NS_PREFIX_RE(R"re(<[a-zA-Z][a-zA-Z0-9]*:[a-zA-Z][a-zA-Z0-9]*)re");
const LazyRegex CDATA_RE(R"re(<!\[CDATA\[)re");
const LazyRegex HTML_TAGS_RE(
    R"re((?i)<(html|head|body|div|span|img|script|style|meta|link|nav|section|header|footer|article|aside|main|canvas|svg|video|audio|input|button|form|textarea|select|table|thead|tbody|tfoot|tr|th|td|ul|ol|li|h[1-6]|br|hr|blockquote|pre|label|iframe)[\s>/])re");
// An opening tag; a closing tag ("</") does not match.
const LazyRegex TAG_RE(R"re(<[a-zA-Z][a-zA-Z0-9-]*(?::[a-zA-Z][a-zA-Z0-9-]*)?[\s>/])re");
const LazyRegex HTML_TITLE_RE(R"re((?i)\.html?\b)re");
const LazyRegex XML_TITLE_RE(R"re((?i)\.xml\b)re");

}  // namespace

std::optional<FormatSignal> MarkupDetector::detect(const DetectInput& input) const {
  const std::string_view t = trim(input.text);
  if (t.empty()) return std::nullopt;

  double score = 0.0;
  std::size_t xml_votes = 0;
  std::size_t html_votes = 0;
  if (XML_DECL_RE.is_match(t)) {
    score = 0.5;
    xml_votes = 3;
  }
  if (DOCTYPE_HTML_RE.is_match(t)) {
    score += 0.4;
    html_votes = 3;
  } else if (DOCTYPE_ANY_RE.is_match(t)) {
    score += 0.2;
    xml_votes += 1;
  }
  if (NS_PREFIX_RE.is_match(t)) {
    score += 0.2;
    xml_votes += 2;
  }
  if (CDATA_RE.is_match(t)) {
    score += 0.15;
    xml_votes += 2;
  }
  // Each opening HTML tag is one vote, with no upper limit, so four of them outvote the three
  // votes of an XML declaration.
  const std::size_t html_elements = HTML_TAGS_RE.count(t);
  if (html_elements >= 3) {
    score += 0.3;
  } else if (html_elements >= 1) {
    score += 0.15;
  }
  html_votes += html_elements;

  // Counting stops at 5 because a higher count earns nothing more.
  const std::size_t tags = count_up_to(TAG_RE, t, 5);
  if (tags == 0) return std::nullopt;
  if (tags >= 5) {
    score += 0.3;
  } else if (tags >= 3) {
    score += 0.25;
  } else {
    score += 0.1;
  }

  if (input.source.window_title) {
    if (HTML_TITLE_RE.is_match(*input.source.window_title)) {
      score += 0.2;
      html_votes += 1;
    }
    if (XML_TITLE_RE.is_match(*input.source.window_title)) {
      score += 0.2;
      xml_votes += 1;
    }
  }
  if (prefers(input.source, ContentKind::Markup)) score += 0.1;
  // A lone "<div>" just passes with 0.15 + 0.1 = 0.25, while a lone "<foo>" stays at 0.1 and needs
  // help from the title to pass.
  if (score < 0.25) return std::nullopt;
  return make_signal(html_votes > xml_votes ? "html" : "xml", FormatCategory::Markup, rounded_confidence(score));
}

}  // namespace tervo::engine::detectors
