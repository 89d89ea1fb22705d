/*
 * Fills an empty engine with the built-in context rules and with the components that detect
 * formats, extract entities, detect languages and offer text actions. One helper per group makes
 * the registration calls, and create_tervo_engine runs the helpers one after another on the same
 * engine. Each component is built on the spot and handed over as a unique_ptr, so nothing here
 * keeps hold of it. The sequence of the lines is what sets the order within a group, so moving a
 * line changes behaviour even though it compiles just the same.
 */
#include "engine/src/create.h"

#include <memory>

#include "engine/src/actions/anonymize_paths.h"
#include "engine/src/actions/anonymize_pii.h"
#include "engine/src/actions/clean_formatting.h"
#include "engine/src/actions/clean_url.h"
#include "engine/src/actions/convert_case.h"
#include "engine/src/actions/convert_units.h"
#include "engine/src/actions/csv_to_markdown_table.h"
#include "engine/src/actions/deduplicate_lines.h"
#include "engine/src/actions/escape_json_string.h"
#include "engine/src/actions/extract_emails.h"
#include "engine/src/actions/extract_money.h"
#include "engine/src/actions/json_to_env.h"
#include "engine/src/actions/json_to_yaml.h"
#include "engine/src/actions/mask_card.h"
#include "engine/src/actions/mask_ips.h"
#include "engine/src/actions/mask_money.h"
#include "engine/src/actions/minify_json.h"
#include "engine/src/actions/normalize_money.h"
#include "engine/src/actions/normalize_timestamp.h"
#include "engine/src/actions/prettify_json.h"
#include "engine/src/actions/redact_secrets.h"
#include "engine/src/actions/reflow_text.h"
#include "engine/src/actions/replace_em_dashes.h"
#include "engine/src/actions/strip_ansi.h"
#include "engine/src/actions/strip_currency.h"
#include "engine/src/actions/strip_html_tags.h"
#include "engine/src/actions/strip_markdown.h"
#include "engine/src/actions/strip_quote_prefix.h"
#include "engine/src/actions/strip_separators.h"
#include "engine/src/actions/sum_money.h"
#include "engine/src/actions/summarize_numbers.h"
#include "engine/src/actions/to_unix_timestamp.h"
#include "engine/src/actions/unescape_json_string.h"
#include "engine/src/actions/unindent.h"
#include "engine/src/actions/wrap_codeblock.h"
#include "engine/src/context/built_in_rules.h"
#include "engine/src/detectors/code_detector.h"
#include "engine/src/detectors/csv_detector.h"
#include "engine/src/detectors/json_detector.h"
#include "engine/src/detectors/markdown_detector.h"
#include "engine/src/detectors/markup_detector.h"
#include "engine/src/detectors/timestamp_detector.h"
#include "engine/src/detectors/url_detector.h"
#include "engine/src/detectors/yaml_detector.h"
#include "engine/src/extractors/extractors.h"
#include "engine/src/language_detectors/extension.h"
#include "engine/src/language_detectors/heuristic.h"

namespace tervo::engine {

namespace {

// The rules come as a ready list from RULES() and are registered in that list's order, so their
// order is changed there and not here. Unlike the components they are passed as plain objects and
// not through a unique_ptr.
void register_context_rules(TervoEngine& engine) {
  for (const ContextRule& rule : context::RULES()) engine.register_context_rule(rule);
}

// In this order: "json", "url", "timestamp", "yaml", "csv", "markdown",
// "markup", "code".
void register_format_detectors(TervoEngine& engine) {
  // The eight calls follow the eight ids in the comment above one for one; a detector added or
  // moved here has to be added or moved there too.
  engine.register_format_detector(std::make_unique<detectors::JsonDetector>());
  engine.register_format_detector(std::make_unique<detectors::UrlDetector>());
  engine.register_format_detector(std::make_unique<detectors::TimestampDetector>());
  engine.register_format_detector(std::make_unique<detectors::YamlDetector>());
  engine.register_format_detector(std::make_unique<detectors::CsvDetector>());
  engine.register_format_detector(std::make_unique<detectors::MarkdownDetector>());
  engine.register_format_detector(std::make_unique<detectors::MarkupDetector>());
  // Comes last, yet it does not depend on the results of the others: its detect reads only its
  // input and tests for valid JSON itself.
  engine.register_format_detector(std::make_unique<detectors::CodeDetector>());
}

// In this order: "email", "url-entity", "ip", "phone", "uuid", "secret",
// "file-path", "timestamp-entity", "color", "username", "measurement",
// "credit-card", "money".
void register_entity_extractors(TervoEngine& engine) {
  using namespace extractors;
  // The thirteen calls match the ids listed above by position. As a component whose id is already
  // taken is dropped without an error, a new extractor needs an id of its own or it will simply be
  // missing.
  engine.register_entity_extractor(std::make_unique<EmailExtractor>());
  // Its id is "url-entity", as plain "url" is the id of the format detector for whole texts.
  engine.register_entity_extractor(std::make_unique<UrlExtractor>());
  engine.register_entity_extractor(std::make_unique<IpExtractor>());
  engine.register_entity_extractor(std::make_unique<PhoneExtractor>());
  engine.register_entity_extractor(std::make_unique<UuidExtractor>());
  engine.register_entity_extractor(std::make_unique<SecretExtractor>());
  engine.register_entity_extractor(std::make_unique<FilePathExtractor>());
  // Named "timestamp-entity" for the same reason: "timestamp" is the format detector.
  engine.register_entity_extractor(std::make_unique<TimestampExtractor>());
  engine.register_entity_extractor(std::make_unique<ColorExtractor>());
  engine.register_entity_extractor(std::make_unique<UsernameExtractor>());
  engine.register_entity_extractor(std::make_unique<MeasurementExtractor>());
  engine.register_entity_extractor(std::make_unique<CreditCardExtractor>());
  engine.register_entity_extractor(std::make_unique<MoneyExtractor>());
}

// In this order: "extension-language", "heuristic-language".
void register_language_detectors(TervoEngine& engine) {
  // The detector that goes by extension is registered before the heuristic one, and swapping the
  // two lines would swap their run order.
  engine.register_language_detector(std::make_unique<language_detectors::ExtensionLanguageDetector>());
  engine.register_language_detector(std::make_unique<language_detectors::HeuristicLanguageDetector>());
}

// The text actions, in catalogue order (also the tie order of suggestions).
void register_action_providers(TervoEngine& engine) {
  using namespace actions;
  // Each action sits in a namespace of its own below actions, so the using line shortens only the
  // first part of the name. This is one of two places where class and namespace differ in name:
  // redact_secrets holds SecretWarningAction.
  engine.register_action_provider(std::make_unique<redact_secrets::SecretWarningAction>());
  engine.register_action_provider(std::make_unique<anonymize_pii::AnonymizePiiAction>());
  // The other differing pair: wrap_codeblock holds CodeBlockAction.
  engine.register_action_provider(std::make_unique<wrap_codeblock::CodeBlockAction>());
  // Minifying stands before prettifying, so the catalogue lists it first and a tie between the two
  // is settled in that order.
  engine.register_action_provider(std::make_unique<minify_json::MinifyJsonAction>());
  engine.register_action_provider(std::make_unique<prettify_json::PrettifyJsonAction>());
  engine.register_action_provider(std::make_unique<normalize_timestamp::NormalizeTimestampAction>());
  engine.register_action_provider(std::make_unique<csv_to_markdown_table::CsvToMarkdownTableAction>());
  engine.register_action_provider(std::make_unique<clean_url::CleanUrlAction>());
  engine.register_action_provider(std::make_unique<extract_emails::ExtractEmailsAction>());
  engine.register_action_provider(std::make_unique<deduplicate_lines::DeduplicateLinesAction>());
  engine.register_action_provider(std::make_unique<strip_ansi::StripAnsiAction>());
  engine.register_action_provider(std::make_unique<json_to_yaml::JsonToYamlAction>());
  engine.register_action_provider(std::make_unique<json_to_env::JsonToEnvAction>());
  engine.register_action_provider(std::make_unique<escape_json_string::EscapeJsonStringAction>());
  engine.register_action_provider(std::make_unique<unescape_json_string::UnescapeJsonStringAction>());
  engine.register_action_provider(std::make_unique<convert_case::ConvertCaseAction>());
  engine.register_action_provider(std::make_unique<convert_units::ConvertUnitsAction>());
  engine.register_action_provider(std::make_unique<to_unix_timestamp::ToUnixTimestampAction>());
  engine.register_action_provider(std::make_unique<strip_html_tags::StripHtmlTagsAction>());
  engine.register_action_provider(std::make_unique<strip_markdown::StripMarkdownAction>());
  engine.register_action_provider(std::make_unique<mask_ips::MaskIpsAction>());
  engine.register_action_provider(std::make_unique<mask_card::MaskCardAction>());
  engine.register_action_provider(std::make_unique<anonymize_paths::AnonymizePathsAction>());
  engine.register_action_provider(std::make_unique<summarize_numbers::SummarizeNumbersAction>());
  engine.register_action_provider(std::make_unique<reflow_text::ReflowTextAction>());
  engine.register_action_provider(std::make_unique<clean_formatting::CleanFormattingAction>());
  engine.register_action_provider(std::make_unique<replace_em_dashes::ReplaceEmDashesAction>());
  // From here the five money actions stand together: sum, normalize, mask, extract and strip. An
  // action placed between them would split the group in the catalogue.
  engine.register_action_provider(std::make_unique<sum_money::SumMoneyAction>());
  engine.register_action_provider(std::make_unique<normalize_money::NormalizeMoneyAction>());
  engine.register_action_provider(std::make_unique<mask_money::MaskMoneyAction>());
  engine.register_action_provider(std::make_unique<extract_money::ExtractMoneyAction>());
  engine.register_action_provider(std::make_unique<strip_currency::StripCurrencyAction>());
  engine.register_action_provider(std::make_unique<unindent::UnindentAction>());
  engine.register_action_provider(std::make_unique<strip_quote_prefix::StripQuotePrefixAction>());
  // A new action added after this line leaves the relative order of all the present ones as it is;
  // one inserted higher up comes before everything below it in the catalogue and in ties.
  engine.register_action_provider(std::make_unique<strip_separators::StripSeparatorsAction>());
}

}  // namespace

// Every call builds a separate engine with new components; nothing is cached or shared through a
// static here. The engine is returned by value, so TervoEngine has to stay movable or copyable.
TervoEngine create_tervo_engine() {
  TervoEngine engine;
  // The helpers only add to the engine they are given, so each has to be called exactly once: a
  // second call would offer ids that are already taken.
  register_context_rules(engine);
  register_format_detectors(engine);
  register_entity_extractors(engine);
  register_language_detectors(engine);
  register_action_providers(engine);
  return engine;
}

}  // namespace tervo::engine
