// The catalogue entries of the text actions, as the engine lists them.
#include <algorithm>

#include <gtest/gtest.h>

#include "engine/src/create.h"

namespace tervo::engine {
namespace {

// What the test expects of one provider. Most fields are compared with the entry from
// list_actions; `destroys` and `needs` are compared with the answers of the provider object
// itself, so a row ties the two views together through `id`.
struct CatalogueRow {
  // The key for finding both the catalogue entry and the provider. The place of the row counts
  // too, since the ids are also compared position by position.
  std::string id;
  std::string label;
  std::string description;
  ActionCategory category;
  // Compared as a list, so the order matters. A provider with one action uses its own id here;
  // convert-case, convert-units and normalize-money list several ids, none of them equal to the
  // provider's id.
  std::vector<std::string> action_ids;
  // True for redact-secrets alone, so a second provider that sets the flag fails the test until
  // its row says so.
  bool safety_critical;
  // The kinds of entity that the provider declares its output no longer holds: none, a given set
  // such as Email, Ip and Phone for anonymize-pii, or all of them, as for actions that put a list
  // or a summary in place of the text.
  OutputDestroys destroys;
  // Every row whose `destroys` is all() has false here, but the reverse does not hold:
  // json-to-yaml destroys none and still has false.
  bool keeps_document;
  // The capabilities the provider asks of the target, in order. Empty for most rows;
  // wrap-codeblock, csv-to-markdown-table and reflow-text are the ones that ask for something.
  std::vector<ContentKind> needs;
  // Labels of the examples, in order; each example's action id is checked
  // against `action_ids`.
  std::vector<std::string> example_labels;
};

// The expected catalogue, built on the first call and kept for the whole process, so the returned
// reference stays valid. The rows follow the engine's own order. A new provider needs a row at its
// place in that order and a higher count in EntriesAndProviderAnswers; a changed label,
// description or example label needs the same change here.
const std::vector<CatalogueRow>& rows() {
  using E = EntityType;
  using K = ContentKind;
  // clang-format off
  static const std::vector<CatalogueRow> kRows = {
      {"redact-secrets", "Redact secrets",
       "Replace detected secrets like API keys and tokens with placeholders.",
       ActionCategory::Privacy, {"redact-secrets"}, true, OutputDestroys::of({E::Secret}), true, {},
       {"Redact secrets"}},
      {"anonymize-pii", "Anonymize PII",
       "Replace emails, IP addresses, and phone numbers with placeholders.",
       ActionCategory::Privacy, {"anonymize-pii"}, false, OutputDestroys::of({E::Email, E::Ip, E::Phone}), true, {},
       {"Anonymize PII"}},
      {"wrap-codeblock", "Wrap in code block",
       "Wrap the text in a fenced Markdown code block.",
       ActionCategory::Format, {"wrap-codeblock"}, false, OutputDestroys::none(), false, {K::Markdown},
       {"Wrap in code block"}},
      {"minify-json", "Minify JSON",
       "Collapse JSON onto a single line, removing whitespace.",
       ActionCategory::Format, {"minify-json"}, false, OutputDestroys::none(), true, {},
       {"Minify JSON"}},
      {"prettify-json", "Prettify JSON",
       "Reformat JSON with 2-space indentation.",
       ActionCategory::Format, {"prettify-json"}, false, OutputDestroys::none(), true, {},
       {"Prettify JSON"}},
      {"normalize-timestamp", "Convert to ISO 8601 UTC",
       "Convert a date or time into ISO 8601 in UTC.",
       ActionCategory::Format, {"normalize-timestamp"}, false, OutputDestroys::none(), true, {},
       {"Convert to ISO 8601 UTC", "Convert to ISO 8601 UTC", "Treat as UTC"}},
      {"csv-to-markdown-table", "Convert to Markdown table",
       "Render CSV or TSV as a Markdown table.",
       ActionCategory::Format, {"csv-to-markdown-table"}, false, OutputDestroys::all(), false, {K::Markdown, K::Prose},
       {"Convert to Markdown table"}},
      {"clean-url", "Clean up URL",
       "Remove tracking parameters from a URL.",
       ActionCategory::Text, {"clean-url"}, false, OutputDestroys::none(), true, {},
       {"Clean up URL"}},
      {"extract-emails", "Extract emails",
       "Collect every email address into a deduplicated list.",
       ActionCategory::Data, {"extract-emails"}, false, OutputDestroys::all(), false, {},
       {"Extract emails"}},
      {"deduplicate-lines", "Deduplicate lines",
       "Remove repeated lines, keeping the first occurrence of each.",
       ActionCategory::Text, {"deduplicate-lines"}, false, OutputDestroys::none(), true, {},
       {"Deduplicate lines"}},
      {"strip-ansi", "Strip ANSI codes",
       "Remove ANSI color and control codes from terminal output.",
       ActionCategory::Text, {"strip-ansi"}, false, OutputDestroys::none(), true, {},
       {"Strip ANSI codes"}},
      {"json-to-yaml", "Convert to YAML",
       "Convert JSON into equivalent YAML.",
       ActionCategory::Format, {"json-to-yaml"}, false, OutputDestroys::none(), false, {},
       {"Convert to YAML"}},
      {"json-to-env", "Convert to .env",
       "Convert a JSON object into .env (dotenv) key=value lines.",
       ActionCategory::Format, {"json-to-env"}, false, OutputDestroys::none(), false, {},
       {"Convert to .env"}},
      {"escape-json-string", "Escape as JSON string",
       "Escape the text into a quoted JSON string literal.",
       ActionCategory::Format, {"escape-json-string"}, false, OutputDestroys::none(), false, {},
       {"Escape as JSON string"}},
      {"unescape-json-string", "Unescape JSON string",
       "Decode a quoted JSON string literal back into raw text.",
       ActionCategory::Format, {"unescape-json-string"}, false, OutputDestroys::none(), false, {},
       {"Unescape JSON string"}},
      {"convert-case", "Convert case",
       "Recase an identifier between camelCase, snake_case, kebab-case, and similar styles.",
       ActionCategory::Text, {"to-camel-case", "to-pascal-case", "to-snake-case", "to-kebab-case", "to-constant-case"}, false, OutputDestroys::none(), true, {},
       {"camelCase", "snake_case", "CONSTANT_CASE"}},
      {"convert-units", "Convert units",
       "Convert measurements between imperial and metric units.",
       ActionCategory::Format, {"to-metric", "to-imperial"}, false, OutputDestroys::none(), true, {},
       {"Convert to metric", "Convert to imperial"}},
      {"to-unix-timestamp", "Convert to Unix timestamp",
       "Convert a date and time with a time zone into a Unix timestamp.",
       ActionCategory::Format, {"to-unix-timestamp"}, false, OutputDestroys::none(), true, {},
       {"Convert to Unix timestamp"}},
      {"strip-html-tags", "Strip HTML tags",
       "Remove HTML tags, keeping the text content.",
       ActionCategory::Text, {"strip-html-tags"}, false, OutputDestroys::none(), false, {},
       {"Strip HTML tags", "Strip HTML tags"}},
      {"strip-markdown", "Strip Markdown",
       "Remove Markdown formatting, keeping the plain text.",
       ActionCategory::Text, {"strip-markdown"}, false, OutputDestroys::none(), false, {},
       {"Strip Markdown"}},
      {"mask-ips", "Mask IP addresses",
       "Replace IP addresses with a placeholder that keeps their shape.",
       ActionCategory::Privacy, {"mask-ips"}, false, OutputDestroys::of({E::Ip}), true, {},
       {"Mask IP addresses"}},
      {"mask-card", "Mask card number",
       "Hide a payment-card number, keeping only the last four digits.",
       ActionCategory::Privacy, {"mask-card"}, false, OutputDestroys::of({E::CreditCard}), true, {},
       {"Mask card number"}},
      {"anonymize-paths", "Mask username in paths",
       "Replace your username in home-directory paths with a placeholder.",
       ActionCategory::Privacy, {"anonymize-paths"}, false, OutputDestroys::of({E::Username}), true, {},
       {"Mask username in paths", "Mask username in paths"}},
      {"summarize-numbers", "Summarize numbers",
       "Turn a list of numbers into count, sum, min, max, mean, and median.",
       ActionCategory::Data, {"summarize-numbers"}, false, OutputDestroys::all(), false, {},
       {"Summarize numbers"}},
      {"reflow-text", "Join wrapped lines",
       "Join hard-wrapped lines back into continuous paragraphs.",
       ActionCategory::Text, {"reflow-text"}, false, OutputDestroys::none(), true, {K::Prose},
       {"Join wrapped lines"}},
      {"clean-formatting", "Clean up formatting",
       "Replace curly quotes, odd spaces, ligatures, and hidden characters with plain ones.",
       ActionCategory::Text, {"clean-formatting"}, false, OutputDestroys::none(), true, {},
       {"Clean up formatting"}},
      {"replace-em-dashes", "Replace em dashes with -",
       "Replace em dashes (—) and quotation bars (―) with hyphens.",
       ActionCategory::Text, {"replace-em-dashes"}, false, OutputDestroys::none(), true, {},
       {"Replace em dashes with -"}},
      {"sum-money", "Sum amounts",
       "Total the currency amounts in the text, one line per currency.",
       ActionCategory::Data, {"sum-money"}, false, OutputDestroys::all(), false, {},
       {"Sum amounts", "Sum amounts"}},
      {"normalize-money", "Normalize amounts",
       "Rewrite currency amounts as 1,234.56 or as 1.234,56.",
       ActionCategory::Data, {"money-point-decimal", "money-comma-decimal"}, false, OutputDestroys::none(), true, {},
       {"Amounts as 1,234.56", "Amounts as 1.234,56"}},
      {"mask-money", "Mask amounts",
       "Hide every currency amount, keeping only the currency.",
       ActionCategory::Privacy, {"mask-money"}, false, OutputDestroys::of({E::Money}), true, {},
       {"Mask amounts"}},
      {"extract-money", "Extract amounts",
       "Keep only the currency amounts, one per line, as written.",
       ActionCategory::Data, {"extract-money"}, false, OutputDestroys::all(), false, {},
       {"Extract amounts"}},
      {"strip-currency", "Strip currency markers",
       "Turn currency amounts into plain numbers a spreadsheet can read.",
       ActionCategory::Data, {"strip-currency"}, false, OutputDestroys::of({E::Money}), true, {},
       {"Strip currency markers"}},
      {"unindent", "Remove leading indentation",
       "Remove common leading whitespace while preserving relative indentation.",
       ActionCategory::Text, {"unindent"}, false, OutputDestroys::none(), true, {},
       {"Remove leading indentation"}},
      {"strip-quote-prefix", "Remove quote prefixes",
       "Remove terminal and Markdown quote prefixes (|, │, >) from lines.",
       ActionCategory::Text, {"strip-quote-prefix"}, false, OutputDestroys::none(), true, {},
       {"Remove quote prefixes"}},
      {"strip-separators", "Remove spaces and dashes",
       "Strip spaces and dashes from numbers, codes, and identifiers (credit cards, phone numbers, "
       "IBANs, UUIDs, OTPs).",
       ActionCategory::Text, {"strip-separators"}, false, OutputDestroys::of({E::Uuid, E::Money}), true, {},
       {"Remove dashes", "Remove spaces and dashes"}},
  };
  // clang-format on
  return kRows;
}

// Compares the engine's catalogue with the table in two passes: first the number and order of the
// ids, then each row field by field. The texts are compared exactly, so any rewording of a label
// or description shows up here.
TEST(ActionCatalogue, EntriesAndProviderAnswers) {
  const TervoEngine engine = create_tervo_engine();
  const auto entries = engine.list_actions();
  // One entry per provider, in catalogue order.
  ASSERT_EQ(entries.size(), 35u);
  // Has to be fatal and come before the loop, which uses one index for both lists; with fewer rows
  // than entries it would read past the end of the table.
  ASSERT_EQ(rows().size(), entries.size());
  // Order is checked on its own, by position. The field checks below look entries up by id, so one
  // misplaced provider is reported as an order failure and not as a mismatch in every field.
  for (std::size_t k = 0; k < entries.size(); ++k) EXPECT_EQ(entries[k].id, rows()[k].id) << k;
  for (const CatalogueRow& row : rows()) {
    // Adds the row's id to each failure message in this pass, since the checks below do not name
    // the provider themselves.
    SCOPED_TRACE(row.id);
    const auto entry = std::ranges::find(entries, row.id, &ActionManifestEntry::id);
    // Fatal, because the lines below dereference the iterator.
    ASSERT_NE(entry, entries.end());
    EXPECT_EQ(entry->label, row.label);
    EXPECT_EQ(entry->description, row.description);
    EXPECT_EQ(entry->category, row.category);
    EXPECT_EQ(entry->action_ids, row.action_ids);
    EXPECT_EQ(entry->safety_critical, row.safety_critical);
    EXPECT_EQ(entry->keeps_document, row.keeps_document);
    // Labels are gathered in order and compared as one list, so a missing, extra or moved example
    // fails too. They may repeat, as for normalize-timestamp, and need not cover each action:
    // convert-case has five ids but three examples.
    std::vector<std::string> labels;
    for (const ActionExample& example : entry->examples) {
      labels.push_back(example.label);
      // An example must name an action that this provider lists, or it would show something the
      // provider does not announce.
      EXPECT_NE(std::ranges::find(row.action_ids, example.action_id), row.action_ids.end()) << example.action_id;
      EXPECT_FALSE(example.before.empty());
      // An example whose two sides are equal would show no effect.
      EXPECT_NE(example.before, example.after);
    }
    EXPECT_EQ(labels, row.example_labels);

    // Kept in a named local, because the iterator found below points into it and is used until the
    // end of the pass.
    const auto providers = engine.action_providers();
    // The elements are pointers to providers, hence the lambda that compares ids through `->` and
    // the double dereference below.
    const auto provider = std::ranges::find_if(providers, [&](const auto& p) { return p->id() == row.id; });
    ASSERT_NE(provider, providers.end());
    // These two answers are read from the provider and not from the manifest entry, so the row is
    // checked against what the provider object itself reports.
    EXPECT_EQ((*provider)->output_destroys(), row.destroys);
    EXPECT_EQ((*provider)->requires_target_capability(), row.needs);
  }
}

TEST(ActionCatalogue, ProvidersOfferOnlyTheirListedIds) {
  // Applying an action asks only the providers that list its id, so none may
  // offer another: checked on the text of every example of the catalogue.
  const TervoEngine engine = create_tervo_engine();
  const auto entries = engine.list_actions();
  // Counts the offers examined, so that the check after the loops can tell a real pass from one in
  // which nothing was offered.
  std::size_t offered = 0;
  for (const auto& source : entries) {
    for (const ActionExample& example : source.examples) {
      // Each example gets a detection made by the engine, so the offers are the ones a user's text
      // would lead to. All providers may answer it, not only the one the example belongs to.
      const Detection d = engine.detect(RawInput{.text = example.before});
      for (const Action& action : engine.suggest(example.before, d)) {
        ++offered;
        // The entry is looked up by the provider of the offer, which can differ from `source`: an
        // example text of one provider may well draw offers from others.
        const auto provider = std::ranges::find(entries, action.provider_id, &ActionManifestEntry::id);
        ASSERT_NE(provider, entries.end()) << action.provider_id;
        // Not fatal, so one run reports every stray id, each with the provider and the text that
        // brought it out.
        EXPECT_NE(std::ranges::find(provider->action_ids, action.action_id), provider->action_ids.end())
            << action.provider_id << " offers " << action.action_id << " for: " << example.before;
      }
    }
  }
  // Without this the test would pass if suggest returned nothing at all. With the 35 entries
  // pinned above, it asks for at least 36 offers over all the example texts.
  EXPECT_GT(offered, entries.size());
}

// Asks each provider which code block its output would be, given one JSON text. Only
// wrap-codeblock puts a fence around its result, so the others have to answer with nothing, even
// those that read or write JSON.
TEST(ActionCatalogue, OnlyWrapCodeblockAnswersACodeBlock) {
  const TervoEngine engine = create_tervo_engine();
  const std::string text = "{\"a\":1}";
  Detection d;
  // The signal is set by hand with high confidence, so the answer depends on the providers and not
  // on how the detector judges such a short text.
  d.formats = {FormatSignal{.format = "json", .category = FormatCategory::Data, .confidence = 0.95}};
  d.text_length = text.size();
  for (const auto& provider : engine.action_providers()) {
    const CodeBlockInfo block = provider->output_code_block(ActionInput::of(text, d));
    if (provider->id() == "wrap-codeblock") {
      // The language of the block comes from the detected format: "json" in the signal becomes
      // "json" here.
      EXPECT_EQ(block, CodeBlock{"json"});
    } else {
      // The id is added to the message because the loop covers every provider and the values alone
      // would not tell which one answered.
      EXPECT_EQ(block, std::nullopt) << provider->id();
    }
  }
}

}  // namespace
}  // namespace tervo::engine
