#include "engine/src/create.h"

#include <memory>

#include "engine/src/context/built_in_rules.h"
#include "engine/src/detectors/code_detector.h"
#include "engine/src/detectors/csv_detector.h"
#include "engine/src/detectors/json_detector.h"
#include "engine/src/detectors/markdown_detector.h"
#include "engine/src/detectors/markup_detector.h"
#include "engine/src/detectors/timestamp_detector.h"
#include "engine/src/detectors/url_detector.h"
#include "engine/src/detectors/yaml_detector.h"
#include "engine/src/language_detectors/extension.h"
#include "engine/src/language_detectors/heuristic.h"

namespace tervo::engine {

namespace {

void register_context_rules(TervoEngine& engine) {
  for (const ContextRule& rule : context::RULES()) engine.register_context_rule(rule);
}

// In this order: "json", "url", "timestamp", "yaml", "csv", "markdown",
// "markup", "code".
void register_format_detectors(TervoEngine& engine) {
  engine.register_format_detector(std::make_unique<detectors::JsonDetector>());
  engine.register_format_detector(std::make_unique<detectors::UrlDetector>());
  engine.register_format_detector(std::make_unique<detectors::TimestampDetector>());
  engine.register_format_detector(std::make_unique<detectors::YamlDetector>());
  engine.register_format_detector(std::make_unique<detectors::CsvDetector>());
  engine.register_format_detector(std::make_unique<detectors::MarkdownDetector>());
  engine.register_format_detector(std::make_unique<detectors::MarkupDetector>());
  engine.register_format_detector(std::make_unique<detectors::CodeDetector>());
}

// In this order: "email", "url-entity", "ip", "phone", "uuid", "secret",
// "file-path", "timestamp-entity", "color", "username", "measurement",
// "credit-card", "money".
void register_entity_extractors(TervoEngine& engine) { (void)engine; }

// In this order: "extension-language", "heuristic-language".
void register_language_detectors(TervoEngine& engine) {
  engine.register_language_detector(std::make_unique<language_detectors::ExtensionLanguageDetector>());
  engine.register_language_detector(std::make_unique<language_detectors::HeuristicLanguageDetector>());
}

// The text actions, in catalogue order (also the tie order of suggestions).
// Each provider is registered at its place in this list, one line each:
//   engine.register_action_provider(std::make_unique<actions::mask_ips::MaskIpsAction>());
//   redact-secrets, anonymize-pii, wrap-codeblock, minify-json, prettify-json,
//   normalize-timestamp, csv-to-markdown-table, clean-url, extract-emails,
//   deduplicate-lines, strip-ansi, json-to-yaml, json-to-env,
//   escape-json-string, unescape-json-string, convert-case, convert-units,
//   to-unix-timestamp, strip-html-tags, strip-markdown, mask-ips, mask-card,
//   anonymize-paths, summarize-numbers, reflow-text, clean-formatting,
//   replace-em-dashes, sum-money, normalize-money, mask-money, extract-money,
//   strip-currency, unindent, strip-quote-prefix, strip-separators.
void register_action_providers(TervoEngine& engine) { (void)engine; }

}  // namespace

TervoEngine create_tervo_engine() {
  TervoEngine engine;
  register_context_rules(engine);
  register_format_detectors(engine);
  register_entity_extractors(engine);
  register_language_detectors(engine);
  register_action_providers(engine);
  return engine;
}

}  // namespace tervo::engine
