/*
 * Maps the entity and category enums to their fixed texts, manages the shared record behind
 * AttributesBox, and builds the input view and errors used by actions. Boxes that share a record
 * each hold one count in its atomic owner counter, and the box that drops the last count deletes
 * it. Since edit() gives mutable access, it first makes sure that no other box holds the record.
 */
#include "engine/src/core/types.h"

#include <array>

#include <fmt/format.h>

namespace tervo::engine {

namespace {

// Indexed by the numeric value of EntityType, so the order must follow the enum: FilePath = 6
// gives "file-path". A missing text would still compile and leave an empty last entry.
constexpr std::array<std::string_view, kEntityTypeCount> kEntityTypeTexts = {
    "email",     "ip",    "phone",    "secret",      "uuid",        "url",   "file-path",
    "timestamp", "color", "username", "measurement", "credit-card", "money",
};

}  // namespace

std::string_view entity_type_text(EntityType type) {
  auto index = static_cast<std::size_t>(type);
  return index < kEntityTypeTexts.size() ? kEntityTypeTexts[index] : std::string_view{};
}

// Matches exactly, including case: "ip" gives Ip, while "IP" gives nullopt.
std::optional<EntityType> entity_type_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kEntityTypeTexts.size(); ++i) {
    if (kEntityTypeTexts[i] == text) return static_cast<EntityType>(i);
  }
  return std::nullopt;
}

std::string_view format_category_text(FormatCategory category) {
  switch (category) {
    case FormatCategory::Data:
      return "data";
    case FormatCategory::Code:
      return "code";
    case FormatCategory::Markup:
      return "markup";
    case FormatCategory::Text:
      return "text";
  }
  // Reached only by a value outside the enumerators, such as a bad cast.
  return {};
}

std::string_view action_category_text(ActionCategory category) {
  switch (category) {
    case ActionCategory::Format:
      return "format";
    case ActionCategory::Privacy:
      return "privacy";
    case ActionCategory::Text:
      return "text";
    case ActionCategory::Data:
      return "data";
  }
  return {};
}

AttributesBox::AttributesBox(EntityAttributes attributes) : record_(new Record{.attributes = std::move(attributes)}) {}

AttributesBox::AttributesBox(std::optional<EntityAttributes> attributes) {
  if (attributes) record_ = new Record{.attributes = std::move(*attributes)};
}

AttributesBox::AttributesBox(const AttributesBox& other) noexcept : record_(other.record_) {
  // Relaxed order is enough because `other` already holds a count, so the record cannot be deleted
  // meanwhile.
  if (record_) record_->owners.fetch_add(1, std::memory_order_relaxed);
}

AttributesBox& AttributesBox::operator=(const AttributesBox& other) noexcept {
  // Taken before releasing: `other` may be this box.
  Record* const shared = other.record_;
  if (shared) shared->owners.fetch_add(1, std::memory_order_relaxed);
  // On self-assignment with one owner the count goes 1, 2, 1, so the record survives.
  release();
  record_ = shared;
  return *this;
}

AttributesBox& AttributesBox::operator=(AttributesBox&& other) noexcept {
  // Without this test a self-move would release the record and lose the attributes.
  if (this != &other) {
    release();
    record_ = std::exchange(other.record_, nullptr);
  }
  return *this;
}

void AttributesBox::release() noexcept {
  // fetch_sub returns the count before the decrement, so 1 means this was the last owner. The
  // acquire-release order makes other owners' earlier accesses finish before the delete.
  if (record_ && record_->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete record_;
  record_ = nullptr;
}

// Use the returned reference before copying this box: a later copy shares the record, so writes
// through a kept reference would show in both.
EntityAttributes& AttributesBox::edit() {
  if (!record_) {
    record_ = new Record{};
  } else if (record_->owners.load(std::memory_order_acquire) != 1) {
    // Copied before release(), after which the old record may already be deleted by another owner.
    auto* own = new Record{.attributes = record_->attributes};
    release();
    record_ = own;
  }
  return record_->attributes;
}

// `target` points into the optional inside `detection`, so it dangles once that optional is reset
// or destroyed.
ActionInput ActionInput::of(std::string_view text, const Detection& detection) {
  return ActionInput{
      .text = text,
      .detection = detection,
      .formats = detection.formats,
      .entities = detection.entities,
      .target = detection.target ? &*detection.target : nullptr,
  };
}

ApplyError ApplyError::not_available(std::string action_id) {
  ApplyError e;
  e.kind = Kind::NotAvailable;
  e.action_id = std::move(action_id);
  return e;
}

ApplyError ApplyError::transform_failed(std::string action_id, std::string message) {
  ApplyError e;
  e.kind = Kind::TransformFailed;
  e.action_id = std::move(action_id);
  e.transform_message = std::move(message);
  return e;
}

// Both lengths have the same type, so swapped arguments compile and only show up as a misleading
// message().
ApplyError ApplyError::text_length_mismatch(std::string action_id, std::size_t detection_length,
                                            std::size_t input_length) {
  ApplyError e;
  e.kind = Kind::TextLengthMismatch;
  e.action_id = std::move(action_id);
  e.detection_length = detection_length;
  e.input_length = input_length;
  return e;
}

std::string ApplyError::message() const {
  switch (kind) {
    case Kind::NotAvailable:
      return fmt::format("action '{}' is not available for current content", action_id);
    case Kind::TransformFailed:
      return fmt::format("action '{}' transform failed: {}", action_id, transform_message);
    case Kind::TextLengthMismatch:
      return fmt::format("applying '{}': detection.text_length ({}) does not match the input text length ({})",
                         action_id, detection_length, input_length);
  }
  return {};
}

}  // namespace tervo::engine
