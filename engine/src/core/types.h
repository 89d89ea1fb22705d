// The records that flow through the content engine.
//
// All records are plain values that own their strings and lists (copies are
// deep), except the few input views (`DetectInput`, `ActionInput`) that borrow
// from the caller for the length of one call. Offsets are byte offsets into
// the UTF-8 text unless a conversion (offsets.h) says otherwise.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "engine/src/core/regex.h"

namespace tervo::engine {

// ---------------------------------------------------------------------------
// Codes

// The thirteen entity kinds; the declaration order is their numeric code.
enum class EntityType : std::uint8_t {
  Email = 0,
  Ip = 1,
  Phone = 2,
  Secret = 3,
  Uuid = 4,
  Url = 5,
  FilePath = 6,
  Timestamp = 7,
  Color = 8,
  Username = 9,
  Measurement = 10,
  CreditCard = 11,
  Money = 12,
};
inline constexpr std::size_t kEntityTypeCount = 13;

// "email", "ip", "phone", "secret", "uuid", "url", "file-path", "timestamp",
// "color", "username", "measurement", "credit-card", "money".
std::string_view entity_type_text(EntityType type);
std::optional<EntityType> entity_type_from_text(std::string_view text);

// Category of a format signal.
enum class FormatCategory : std::uint8_t { Data = 0, Code = 1, Markup = 2, Text = 3 };
// "data", "code", "markup", "text".
std::string_view format_category_text(FormatCategory category);

// The kind of an application. `Unset` occurs only in a context rule (the rule
// sets no category); a resolved context never carries it.
enum class AppCategory : std::uint8_t {
  CodeEditor = 0,
  Terminal = 1,
  Browser = 2,
  Chat = 3,
  Email = 4,
  TextEditor = 5,
  Spreadsheet = 6,
  CodeHost = 7,
  IssueTracker = 8,
  Notes = 9,
  Design = 10,
  Document = 11,
  Database = 12,
  ApiClient = 13,
  Social = 14,
  Other = 15,
  Unset = 16,
};

// Codes of the preference and capability lists of a context.
enum class ContentKind : std::uint8_t {
  Code = 0,
  Table = 1,
  Markup = 2,
  PlainText = 3,
  RichText = 4,
  Link = 5,
  Markdown = 6,
  RenderedMarkdown = 7,
  Files = 8,
  Images = 9,
  Prose = 10,
};

// Catalogue group of an action provider.
enum class ActionCategory : std::uint8_t { Format = 0, Privacy = 1, Text = 2, Data = 3 };
// "format", "privacy", "text", "data".
std::string_view action_category_text(ActionCategory category);

// ---------------------------------------------------------------------------
// Input

// Facts about one application window, as the capture and paste sides know them.
struct RawWindowInfo {
  std::string app_name{};  // empty when unknown
  std::optional<std::string> window_title{};
  std::optional<std::string> url{};

  friend bool operator==(const RawWindowInfo&, const RawWindowInfo&) = default;
};

// The engine's input for one text.
struct RawInput {
  std::string text{};  // UTF-8
  RawWindowInfo source{};
  std::optional<RawWindowInfo> target{};

  friend bool operator==(const RawInput&, const RawInput&) = default;
};

// ---------------------------------------------------------------------------
// Context

// The resolved context of one window. Never sent to the front end.
struct AppContext {
  std::string app_name{};
  std::vector<ContentKind> preferences{};   // most preferred first
  std::vector<ContentKind> capabilities{};  // what the application accepts or renders
  std::optional<std::string> window_title{};
  std::optional<std::string> url{};
  std::optional<std::string> app_id{};
  AppCategory category = AppCategory::Other;  // never Unset

  friend bool operator==(const AppContext&, const AppContext&) = default;
};

// What a context rule matches: each expression present must find a match
// (unanchored search) in its field; a missing title or URL fails its test.
struct ContextRuleWhen {
  std::optional<Regex> app{};
  std::optional<Regex> title{};
  std::optional<Regex> url{};
};

// What a context rule contributes; an absent field, or category Unset, sets
// nothing.
struct ContextRuleSet {
  std::optional<std::string> app_id{};
  std::optional<std::vector<ContentKind>> preferences{};
  std::optional<std::vector<ContentKind>> capabilities{};
  AppCategory category = AppCategory::Unset;
};

struct ContextRule {
  std::string id{};  // shares the engine's one id namespace
  ContextRuleSet set{};
  std::optional<std::int32_t> priority;  // absent means 100
  ContextRuleWhen when{};
};

// ---------------------------------------------------------------------------
// Detection

// One format verdict.
struct FormatSignal {
  std::string format{};
  FormatCategory category = FormatCategory::Data;
  double confidence = 0.0;
  std::optional<bool> valid{};
  std::optional<std::string> language{};   // filled in by the pipeline for code
  std::optional<std::string> extension{};  // always set by the pipeline

  friend bool operator==(const FormatSignal&, const FormatSignal&) = default;
};

struct EntityAttributes {
  std::optional<std::string> subtype{};
  std::optional<std::string> format{};
  std::optional<std::string> platform{};
  // Length of the leading part of `value` marked as a prefix, counted from the
  // start of `value` (bytes, or UTF-16 units after conversion). JSON "prefixEnd".
  std::optional<std::size_t> prefix_end{};

  friend bool operator==(const EntityAttributes&, const EntityAttributes&) = default;
};

// Half-open span [start, end) of an entity's value in the input text.
struct Position {
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const Position&, const Position&) = default;
};

// An entity's attributes, or none, read like a std::optional<EntityAttributes>
// but held out of line in one pointer: copies share a single immutable
// record, so the many entities of one extractor carry one record between
// them and a long list of entities stays small. Comparison is by value.
// `edit()` gives a record of this box's own to change.
class AttributesBox {
 public:
  AttributesBox() = default;
  AttributesBox(std::nullopt_t) {}
  AttributesBox(EntityAttributes attributes);
  AttributesBox(std::optional<EntityAttributes> attributes);
  AttributesBox(const AttributesBox& other) noexcept;
  AttributesBox(AttributesBox&& other) noexcept : record_(std::exchange(other.record_, nullptr)) {}
  AttributesBox& operator=(const AttributesBox& other) noexcept;
  AttributesBox& operator=(AttributesBox&& other) noexcept;
  ~AttributesBox() { release(); }

  bool has_value() const { return record_ != nullptr; }
  explicit operator bool() const { return record_ != nullptr; }
  // Only when present.
  const EntityAttributes& operator*() const { return record_->attributes; }
  const EntityAttributes* operator->() const { return &record_->attributes; }

  // The attributes, made present (all members absent) when they were not,
  // and copied first when another box shares them.
  EntityAttributes& edit();

  friend bool operator==(const AttributesBox& a, const AttributesBox& b) {
    if (a.record_ == b.record_) return true;
    return a.record_ && b.record_ && a.record_->attributes == b.record_->attributes;
  }
  friend bool operator==(const AttributesBox& a, const EntityAttributes& b) { return a && *a == b; }
  friend bool operator==(const AttributesBox& a, std::nullopt_t) { return !a; }

 private:
  struct Record {
    std::atomic<std::size_t> owners{1};
    EntityAttributes attributes{};
  };

  void release() noexcept;

  Record* record_ = nullptr;
};

// One recognised piece of the text.
struct Entity {
  EntityType type = EntityType::Email;
  std::string value{};
  Position position{};
  AttributesBox attributes{};

  friend bool operator==(const Entity&, const Entity&) = default;
};
// Extractors can return a hundred thousand entities for one text: keep an
// entity to one cache line.
static_assert(sizeof(Entity) <= 64);

// The result of `TervoEngine::detect`.
struct Detection {
  AppContext source{};
  std::vector<FormatSignal> formats{};  // highest confidence first
  std::vector<Entity> entities{};       // in the order the extractors produced them
  std::optional<AppContext> target{};   // present exactly when the input had a target
  // UTF-8 bytes of the input text; UTF-16 code units after conversion.
  std::size_t text_length = 0;

  friend bool operator==(const Detection&, const Detection&) = default;
};

// What a format detector and a language detector receive. Borrows from the
// caller for the length of the call.
struct DetectInput {
  std::string_view text{};
  const AppContext& source;
  const AppContext* target = nullptr;  // null when there is no target window
};

// A language detector's answer.
struct LanguageGuess {
  std::string language{};
  double confidence = 0.0;
};

// ---------------------------------------------------------------------------
// Actions

// What a text action's suggest, transform and output_code_block receive.
// Borrows from the caller for the length of the call.
struct ActionInput {
  std::string_view text{};
  const Detection& detection;
  std::span<const FormatSignal> formats{};  // view of detection.formats
  std::span<const Entity> entities{};       // view of detection.entities
  const AppContext* target = nullptr;       // detection.target when present

  // Views every part of `detection`.
  static ActionInput of(std::string_view text, const Detection& detection);
};

// One action a provider offers for a detection.
struct ProviderActionDraft {
  std::string action_id{};
  std::string label{};
  std::int32_t priority = 0;  // higher is offered first
  bool modifies = false;      // rewrites the item in place ("modify") or not ("transform")

  friend bool operator==(const ProviderActionDraft&, const ProviderActionDraft&) = default;
};

// Which of the input's entities an action's output no longer contains.
struct OutputDestroys {
  enum class Kind : std::uint8_t { None, All, Types };
  Kind kind = Kind::None;
  std::vector<EntityType> types{};  // only for Kind::Types

  static OutputDestroys none() { return {}; }
  static OutputDestroys all() { return {Kind::All, {}}; }
  static OutputDestroys of(std::vector<EntityType> types) { return {Kind::Types, std::move(types)}; }

  friend bool operator==(const OutputDestroys&, const OutputDestroys&) = default;
};

// One offered action as `TervoEngine::suggest` returns it.
struct Action {
  std::string action_id{};
  std::string provider_id{};
  std::string label{};
  OutputDestroys output_destroys{};
  std::int32_t priority = 0;
  bool modifies = false;

  friend bool operator==(const Action&, const Action&) = default;
};

// One before-and-after sample of an action for the catalogue.
struct ActionExample {
  std::string action_id{};
  std::string label{};
  std::string before{};
  std::string after{};

  ActionExample() = default;
  ActionExample(std::string action_id, std::string label, std::string before, std::string after)
      : action_id(std::move(action_id)), label(std::move(label)), before(std::move(before)), after(std::move(after)) {}

  friend bool operator==(const ActionExample&, const ActionExample&) = default;
};

// One catalogue entry per provider.
struct ActionManifestEntry {
  std::string id{};
  std::string label{};
  std::string description{};
  std::vector<std::string> action_ids{};
  std::vector<ActionExample> examples{};
  bool safety_critical = false;
  bool keeps_document = false;
  ActionCategory category = ActionCategory::Format;

  friend bool operator==(const ActionManifestEntry&, const ActionManifestEntry&) = default;
};

// What a successful transform returns.
struct TransformOutput {
  std::string text{};
  std::vector<std::string> messages{};  // report lines for the user, possibly none

  friend bool operator==(const TransformOutput&, const TransformOutput&) = default;
};

// A fenced code block and its language tag, which may itself be absent.
struct CodeBlock {
  std::optional<std::string> language{};

  friend bool operator==(const CodeBlock&, const CodeBlock&) = default;
};
// Absent when the output is not a fenced code block.
using CodeBlockInfo = std::optional<CodeBlock>;

// What `TervoEngine::apply_action` returns on success.
struct ApplyOutput {
  std::string text{};
  std::vector<std::string> messages{};
  CodeBlockInfo code_block{};

  friend bool operator==(const ApplyOutput&, const ApplyOutput&) = default;
};

// The error of `TervoEngine::apply_action`; `message()` is its text form.
struct ApplyError {
  enum class Kind : std::uint8_t { NotAvailable, TransformFailed, TextLengthMismatch };
  Kind kind = Kind::NotAvailable;
  std::string action_id{};
  std::string transform_message{};   // TransformFailed: the provider's message
  std::size_t detection_length = 0;  // TextLengthMismatch
  std::size_t input_length = 0;      // TextLengthMismatch

  static ApplyError not_available(std::string action_id);
  static ApplyError transform_failed(std::string action_id, std::string message);
  static ApplyError text_length_mismatch(std::string action_id, std::size_t detection_length, std::size_t input_length);

  std::string message() const;

  friend bool operator==(const ApplyError&, const ApplyError&) = default;
};

// ---------------------------------------------------------------------------
// JSON forms (compact text, members in declaration order)

// An entity type alone: its text as a JSON string.
json::Value entity_type_to_json(EntityType type);
// A format signal: "format", "category", "confidence" (null when not finite),
// then "valid", "language", "extension" when present. A list is an array.
json::Value format_signal_to_json(const FormatSignal& signal);
json::Value format_signals_to_json(std::span<const FormatSignal> signals);
std::string format_signals_json(std::span<const FormatSignal> signals);
// An entity: "type", "value", "position" [start, end], then "attributes" when
// present ({} when no attribute is set). A list is an array.
json::Value entity_to_json(const Entity& entity);
json::Value entities_to_json(std::span<const Entity> entities);
std::string entities_json(std::span<const Entity> entities);
// "all", "none" or the list of entity type texts.
json::Value output_destroys_to_json(const OutputDestroys& destroys);

// Reads a stored list of entities back. Refuses the whole list on a missing
// or repeated member, an unknown type text or a malformed position; members
// with other names are skipped, and "attributes" may be missing or null.
std::expected<std::vector<Entity>, json::ParseError> parse_entities_json(std::string_view text);

}  // namespace tervo::engine
