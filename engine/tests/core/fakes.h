// Scriptable stand-ins for the engine's plug-ins.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::testing {

// Records which plug-in was called, in call order.
using CallLog = std::shared_ptr<std::vector<std::string>>;
// The list starts empty and is shared: the test keeps one pointer and the fakes hold copies, so it
// can still be read after the engine has taken ownership of the fakes.
inline CallLog make_log() { return std::make_shared<std::vector<std::string>>(); }

// A detector whose id, priority, suppression list and answer are fixed by the test. The answer
// comes from a callback, so a test can also look at the DetectInput that the engine passes in.
class FakeDetector : public FormatDetector {
 public:
  using Fn = std::function<std::optional<FormatSignal>(const DetectInput&)>;
  FakeDetector(std::string id, std::int32_t priority, Fn fn, std::vector<std::string> suppresses = {},
               CallLog log = nullptr)
      : id_(std::move(id)),
        priority_(priority),
        fn_(std::move(fn)),
        suppresses_(std::move(suppresses)),
        log_(std::move(log)) {}

  std::string_view id() const override { return id_; }
  std::int32_t priority() const override { return priority_; }
  std::vector<std::string> suppresses() const override { return suppresses_; }
  std::optional<FormatSignal> detect(const DetectInput& input) const override {
    // Logged before the callback is run, so a call is recorded even if the detector finds nothing.
    // A null log turns recording off.
    if (log_) log_->push_back(id_);
    // An empty callback counts as no match. Calling an empty std::function would throw
    // std::bad_function_call.
    return fn_ ? fn_(input) : std::nullopt;
  }

 private:
  std::string id_;
  std::int32_t priority_;
  Fn fn_;
  std::vector<std::string> suppresses_;
  CallLog log_;
};

// A detector that always answers the given signal.
inline std::unique_ptr<FakeDetector> answering(std::string id, std::int32_t priority, FormatSignal signal,
                                               std::vector<std::string> suppresses = {}, CallLog log = nullptr) {
  // The lambda holds its own copy of the signal, so the detector gives the same answer on repeated
  // calls, and the caller may change or reuse its signal afterwards.
  return std::make_unique<FakeDetector>(
      std::move(id), priority, [signal](const DetectInput&) { return std::optional(signal); }, std::move(suppresses),
      std::move(log));
}

// Sets only the three fields that the tests usually vary. A test that needs a language or an
// extension assigns it on the returned value.
inline FormatSignal signal(std::string format, FormatCategory category, double confidence) {
  return FormatSignal{.format = std::move(format), .category = category, .confidence = confidence};
}

// Returns the same entities for whatever text it gets, so their positions need not fit the text
// under test.
class FakeExtractor : public EntityExtractor {
 public:
  FakeExtractor(std::string id, std::vector<Entity> entities) : id_(std::move(id)), entities_(std::move(entities)) {}
  std::string_view id() const override { return id_; }
  std::vector<Entity> extract(std::string_view) const override { return entities_; }

 private:
  std::string id_;
  std::vector<Entity> entities_;
};

// Gives a fixed guess regardless of the input and format. Whether uses_file_name is honoured is up
// to the engine; the fake answers whenever it is called.
class FakeLanguage : public LanguageDetector {
 public:
  FakeLanguage(std::string id, bool uses_file_name, std::optional<LanguageGuess> guess, CallLog log = nullptr)
      : id_(std::move(id)), uses_file_name_(uses_file_name), guess_(std::move(guess)), log_(std::move(log)) {}
  std::string_view id() const override { return id_; }
  bool uses_file_name() const override { return uses_file_name_; }
  std::optional<LanguageGuess> detect(const DetectInput&, const FormatSignal& signal) const override {
    // Adds the format to the id, giving entries such as "one:code", so a test can tell what the
    // detector was asked about as well as that it was asked.
    if (log_) log_->push_back(id_ + ":" + signal.format);
    return guess_;
  }

 private:
  std::string id_;
  bool uses_file_name_;
  std::optional<LanguageGuess> guess_;
  CallLog log_;
};

// An action provider driven by a Script. Id, label and example are derived from the one id, and
// calls to suggest and transform are logged with a prefix that tells them apart.
class FakeProvider : public ActionProvider {
 public:
  // Each field has a default, so a test names only what it needs, and an empty Script gives a
  // provider that suggests nothing and whose transform succeeds.
  struct Script {
    std::vector<ProviderActionDraft> drafts{};
    std::vector<ContentKind> requires_capability{};
    OutputDestroys destroys{};
    // Set: the transform fails with it. Unset: it answers "<id>:<action>:<text>".
    std::optional<std::string> transform_error{};
    CodeBlockInfo code_block{};
    std::vector<std::string> action_ids{};  // empty: the default
  };

  FakeProvider(std::string id, Script script, CallLog log = nullptr)
      : id_(std::move(id)), script_(std::move(script)), log_(std::move(log)) {}

  std::string_view id() const override { return id_; }
  std::string_view catalog_label() const override { return id_; }
  std::string_view description() const override { return "Does something."; }
  std::vector<ActionExample> examples() const override { return {ActionExample(id_, id_, "before", "after")}; }
  std::vector<std::string> action_ids() const override {
    // The qualified call runs the base class version directly. Without the qualifier, it would
    // call this override again and never end.
    return script_.action_ids.empty() ? ActionProvider::action_ids() : script_.action_ids;
  }
  OutputDestroys output_destroys() const override { return script_.destroys; }
  bool keeps_document() const override { return true; }
  std::vector<ContentKind> requires_target_capability() const override { return script_.requires_capability; }
  std::vector<ProviderActionDraft> suggest(const ActionInput&) const override {
    if (log_) log_->push_back("suggest:" + id_);
    // Returns a copy, so the script stays intact for repeated suggestions.
    return script_.drafts;
  }
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override {
    // Comes before the error check, so failed transforms are in the log as well.
    if (log_) log_->push_back("transform:" + id_);
    if (script_.transform_error) return std::unexpected(*script_.transform_error);
    // Id, action and input text are all visible in the result. Provider "mask" with action "mask"
    // and text "hi" gives "mask:mask:hi", which shows a test which provider ran on which text.
    return TransformOutput{.text = id_ + ":" + std::string(action_id) + ":" + std::string(input.text),
                           .messages = {"done by " + id_}};
  }
  CodeBlockInfo output_code_block(const ActionInput&) const override { return script_.code_block; }

 private:
  std::string id_;
  Script script_;
  CallLog log_;
};

inline ProviderActionDraft draft(std::string action_id, std::int32_t priority, bool modifies = false) {
  // The action id is copied, not moved, because the label is built from it in the same
  // initializer.
  return ProviderActionDraft{
      .action_id = action_id, .label = "Label " + action_id, .priority = priority, .modifies = modifies};
}

// A rule without expressions: it matches every window.
inline ContextRule everywhere(std::string id, AppCategory category) {
  // Only the id and the category are set, so several such rules differ in nothing else and the
  // order of registration decides between them.
  ContextRule rule;
  rule.id = std::move(id);
  rule.set.category = category;
  return rule;
}

}  // namespace tervo::engine::testing
