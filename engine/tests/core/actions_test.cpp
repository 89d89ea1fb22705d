/*
 * Exercises the action side of the engine with fake providers: suggesting, applying and listing
 * actions. Providers are registered first, then suggest collects their drafts, drops duplicate
 * action ids and ranks the rest, and apply_action makes the same choice before it runs the
 * transform of the winner. A Detection links the two calls, since its target filters the providers
 * and its text length must agree with the input. Where the tests pass a shared log, the fakes
 * record each suggest and transform call in it, which shows who was asked and not only what came
 * back.
 */
#include <gtest/gtest.h>

#include "engine/src/engine.h"
#include "engine/tests/core/fakes.h"

namespace tervo::engine {
namespace {

using namespace testing;
using Script = FakeProvider::Script;

// Sets the length in bytes, as apply_action compares it with the size of the input text. Passing
// nullopt leaves the detection without a target, while an empty vector gives a target that accepts
// nothing; the provider filter treats the two differently.
Detection detection_for(std::string_view text, std::optional<std::vector<ContentKind>> target_caps = std::nullopt) {
  Detection d;
  d.text_length = text.size();
  if (target_caps) d.target = AppContext{.app_name = "Target", .capabilities = *target_caps};
  return d;
}

// Joins action and provider, as in "b@p1", so that one comparison covers the order and also which
// provider won each id.
std::vector<std::string> ids_of(const std::vector<Action>& actions) {
  std::vector<std::string> out;
  for (const auto& a : actions) out.push_back(a.action_id + "@" + a.provider_id);
  return out;
}

// Priorities sort downwards: 200, 50, then the two drafts at 35, where p1 comes before p3 because
// it was registered earlier. The provider p2 has no drafts and leaves no gap.
TEST(SuggestActions, RankedByPriorityWithRegistrationOrderOnTies) {
  TervoEngine engine;
  engine.register_action_provider(std::make_unique<FakeProvider>(
      "p1", Script{.drafts = {draft("a", 35), draft("b", 50, true)}, .destroys = OutputDestroys::all()}));
  engine.register_action_provider(std::make_unique<FakeProvider>("p2", Script{.drafts = {}}));
  engine.register_action_provider(std::make_unique<FakeProvider>(
      "p3", Script{.drafts = {draft("c", 35), draft("d", 200)},
                   .destroys = OutputDestroys::of({EntityType::Uuid, EntityType::Money})}));
  const auto d = detection_for("text");
  const auto actions = engine.suggest("text", d);
  EXPECT_EQ(ids_of(actions), (std::vector<std::string>{"d@p3", "b@p1", "a@p1", "c@p3"}));
  // Compares the whole action. The provider id and the destroyed entity types belong to the
  // provider and are copied onto each of its actions; the priority and the modifies flag come from
  // the draft.
  EXPECT_EQ(actions[1], (Action{.action_id = "b",
                                .provider_id = "p1",
                                .label = "Label b",
                                .output_destroys = OutputDestroys::all(),
                                .priority = 50,
                                .modifies = true}));
  EXPECT_EQ(actions[0].output_destroys, OutputDestroys::of({EntityType::Uuid, EntityType::Money}));
  EXPECT_TRUE(engine.suggest("text", d).size() == 4);
}

TEST(SuggestActions, SameActionIdKeepsTheFirstUnlessStrictlyHigher) {
  auto log = make_log();
  {
    TervoEngine engine;
    // The action_ids matter for the apply call below, which asks only the providers that list the
    // wanted id. Without them a fake lists just its own id, here "first", and "x" would not be
    // found.
    engine.register_action_provider(
        std::make_unique<FakeProvider>("first", Script{.drafts = {draft("x", 40)}, .action_ids = {"x"}}, log));
    engine.register_action_provider(std::make_unique<FakeProvider>(
        "second", Script{.drafts = {draft("x", 40), draft("y", 45)}, .action_ids = {"x", "y"}}, log));
    const auto d = detection_for("abc");
    EXPECT_EQ(ids_of(engine.suggest("abc", d)), (std::vector<std::string>{"y@second", "x@first"}));
    auto applied = engine.apply_action(RawInput{.text = "abc"}, "x", &d);
    ASSERT_TRUE(applied.has_value()) << applied.error().message();
    // The fake's output reads provider, action, text, so it proves that apply_action settled the
    // tie at 40 in favour of the same provider as suggest did.
    EXPECT_EQ(applied->text, "first:x:abc");
  }
  {
    TervoEngine engine;
    // The draft at 60 replaces the one at 40. The third provider's 55 would beat the original 40
    // but is measured against the current holder's 60, so it loses.
    engine.register_action_provider(std::make_unique<FakeProvider>(
        "first", Script{.drafts = {draft("x", 40), draft("z", 50)}, .action_ids = {"x", "z"}}));
    engine.register_action_provider(
        std::make_unique<FakeProvider>("second", Script{.drafts = {draft("x", 60)}, .action_ids = {"x"}}));
    engine.register_action_provider(
        std::make_unique<FakeProvider>("third", Script{.drafts = {draft("x", 55)}, .action_ids = {"x"}}));
    const auto d = detection_for("abc");
    const auto actions = engine.suggest("abc", d);
    EXPECT_EQ(ids_of(actions), (std::vector<std::string>{"x@second", "z@first"}));
    EXPECT_EQ(actions[0].priority, 60);
    auto applied = engine.apply_action(RawInput{.text = "abc"}, "x", &d);
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(applied->text, "second:x:abc");
  }
  {
    // The replacing draft takes the first one's place among equal priorities.
    TervoEngine engine;
    // Collected in order, x is at position 0 with priority 10, followed by w and v at 60. The
    // second provider's x at 60 takes over position 0, and the sort keeps equal priorities in
    // place, giving x, w, v. Had it been appended instead, x would come last.
    engine.register_action_provider(
        std::make_unique<FakeProvider>("first", Script{.drafts = {draft("x", 10), draft("w", 60)}}));
    engine.register_action_provider(
        std::make_unique<FakeProvider>("second", Script{.drafts = {draft("v", 60), draft("x", 60)}}));
    const auto d = detection_for("abc");
    EXPECT_EQ(ids_of(engine.suggest("abc", d)), (std::vector<std::string>{"x@second", "w@first", "v@second"}));
  }
}

// A provider that requires capabilities is asked if the target has at least one of them. No target
// means no filtering, whereas a target with an empty list rejects every provider that has a
// requirement.
TEST(SuggestActions, TargetCapabilitiesFilterProviders) {
  struct Case {
    const char* name;
    std::optional<std::vector<ContentKind>> target_caps;
    bool asked;
  };
  const Case cases[] = {
      {"prose but not markdown", std::vector{ContentKind::PlainText, ContentKind::Prose}, true},
      {"markdown only", std::vector{ContentKind::Markdown}, true},
      {"neither", std::vector{ContentKind::PlainText, ContentKind::Code}, false},
      {"empty capabilities", std::vector<ContentKind>{}, false},
      {"no target", std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto log = make_log();
    TervoEngine engine;
    engine.register_action_provider(std::make_unique<FakeProvider>(
        "table",
        Script{.drafts = {draft("table", 45)}, .requires_capability = {ContentKind::Markdown, ContentKind::Prose}},
        log));
    // This provider requires nothing, so it is asked in each case and shows that the filter works
    // per provider.
    engine.register_action_provider(
        std::make_unique<FakeProvider>("plain", Script{.drafts = {draft("plain", 1)}}, log));
    const auto d = detection_for("a,b", c.target_caps);
    const auto actions = engine.suggest("a,b", d);
    // The log shows that a filtered provider is never called, which the number of actions alone
    // could not tell from a draft thrown away afterwards.
    const std::vector<std::string> expected_log = c.asked ? std::vector<std::string>{"suggest:table", "suggest:plain"}
                                                          : std::vector<std::string>{"suggest:plain"};
    EXPECT_EQ(*log, expected_log) << c.name;
    EXPECT_EQ(actions.size(), c.asked ? 2u : 1u) << c.name;

    // Applying follows the same filter.
    auto applied = engine.apply_action(RawInput{.text = "a,b"}, "table", &d);
    EXPECT_EQ(applied.has_value(), c.asked) << c.name;
    if (!c.asked) {
      EXPECT_EQ(applied.error().message(), "action 'table' is not available for current content");
    }
  }
}

TEST(SuggestActions, ProvidersSeeTheTextDetectionAndTarget) {
  // Records what the engine hands over. The fields are mutable because suggest is const, and the
  // two pointers are kept to compare addresses.
  struct Probe : FakeProvider {
    using FakeProvider::FakeProvider;
    mutable std::string text;
    mutable std::size_t formats = 0, entities = 0;
    mutable const Detection* detection = nullptr;
    mutable const AppContext* target = nullptr;
    std::vector<ProviderActionDraft> suggest(const ActionInput& in) const override {
      text = std::string(in.text);
      formats = in.formats.size();
      entities = in.entities.size();
      detection = &in.detection;
      target = in.target;
      return {};
    }
  };
  TervoEngine engine;
  auto probe = std::make_unique<Probe>("probe", Script{});
  // The raw pointer is taken before ownership moves to the engine. It stays usable because the
  // engine keeps the provider alive until the end of the test.
  const Probe* p = probe.get();
  engine.register_action_provider(std::move(probe));
  auto d = detection_for("hello", std::vector{ContentKind::Code});
  // One format and two entities, so that the two counts cannot be mixed up unnoticed.
  d.formats.push_back(FormatSignal{.format = "url"});
  d.entities.push_back(Entity{});
  d.entities.push_back(Entity{});
  EXPECT_TRUE(engine.suggest("hello", d).empty());
  EXPECT_EQ(p->text, "hello");
  EXPECT_EQ(p->formats, 1u);
  EXPECT_EQ(p->entities, 2u);
  // Compares addresses, not contents: the provider must see the caller's own detection, and the
  // target below must point into that same object. Both pointers are valid only as long as the
  // detection lives.
  EXPECT_EQ(p->detection, &d);
  EXPECT_EQ(p->target, &*d.target);
}

// The texts are compared in full, so any change of wording in an error message has to be made here
// too.
TEST(ApplyAction, ErrorsCarryTheirExactMessages) {
  TervoEngine engine;
  engine.register_action_provider(std::make_unique<FakeProvider>("ok", Script{.drafts = {draft("ok", 5)}}));
  engine.register_action_provider(std::make_unique<FakeProvider>(
      "broken", Script{.drafts = {draft("broken", 5)}, .transform_error = "input is not valid JSON"}));
  const RawInput in{.text = "twelve bytes"};

  // "ten bytes!" has 10 bytes and the input has 12. The action itself is available, so the length
  // check is the only reason for the refusal.
  Detection wrong = detection_for("ten bytes!");
  auto mismatch = engine.apply_action(in, "ok", &wrong);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error(), ApplyError::text_length_mismatch("ok", 10, 12));
  EXPECT_EQ(mismatch.error().message(),
            "applying 'ok': detection.text_length (10) does not match the input text length (12)");

  auto missing = engine.apply_action(in, "minify-json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ApplyError::Kind::NotAvailable);
  EXPECT_EQ(missing.error().message(), "action 'minify-json' is not available for current content");

  // Ids compare exactly.
  EXPECT_FALSE(engine.apply_action(in, "OK").has_value());
  EXPECT_FALSE(engine.apply_action(in, "ok ").has_value());

  // The provider does offer this action, so selection succeeds and the error arises in the
  // transform. Its own text is placed after the action id in the message.
  auto failed = engine.apply_action(in, "broken");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ApplyError::Kind::TransformFailed);
  EXPECT_EQ(failed.error().message(), "action 'broken' transform failed: input is not valid JSON");
}

TEST(ApplyAction, ReturnsTheTransformAndTheCodeBlockAnswer) {
  auto log = make_log();
  TervoEngine engine;
  // The three providers cover the three possible answers: a code block with a language, a code
  // block without one, and no code block at all.
  engine.register_action_provider(std::make_unique<FakeProvider>(
      "wrap", Script{.drafts = {draft("wrap", 50)}, .code_block = CodeBlock{.language = "rust"}}, log));
  engine.register_action_provider(
      std::make_unique<FakeProvider>("plain", Script{.drafts = {draft("plain", 10)}, .code_block = CodeBlock{}}, log));
  engine.register_action_provider(std::make_unique<FakeProvider>("none", Script{.drafts = {draft("none", 10)}}, log));
  const RawInput in{.text = "fn main() {}", .source = {.app_name = "Code"}};

  auto wrapped = engine.apply_action(in, "wrap");
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(*wrapped, (ApplyOutput{.text = "wrap:wrap:fn main() {}",
                                   .messages = {"done by wrap"},
                                   .code_block = CodeBlock{.language = "rust"}}));
  // An empty CodeBlock is still an answer and must not collapse into nullopt, which the next check
  // expects from the provider that gives none.
  EXPECT_EQ(engine.apply_action(in, "plain")->code_block, CodeBlock{});
  EXPECT_EQ(engine.apply_action(in, "none")->code_block, std::nullopt);

  // Only the providers that offer the action are asked to suggest (the
  // others cannot win it), and only the chosen one transforms.
  log->clear();
  (void)engine.apply_action(in, "none");
  EXPECT_EQ(*log, (std::vector<std::string>{"suggest:none", "transform:none"}));
}

TEST(ApplyAction, WithoutADetectionClassifiesTheInputFirst) {
  // A provider that offers its action only for JSON text.
  struct JsonOnly : FakeProvider {
    using FakeProvider::FakeProvider;
    // Offers the action only if a json signal is among the formats, so the result of apply_action
    // reveals whether detection ran before the providers were asked.
    std::vector<ProviderActionDraft> suggest(const ActionInput& in) const override {
      for (const auto& f : in.formats) {
        if (f.format == "json") return {draft("minify", 30)};
      }
      return {};
    }
  };
  TervoEngine engine;
  // The detector fires on text that starts with a brace, which is enough to tell the two inputs of
  // this test apart.
  engine.register_format_detector(std::make_unique<FakeDetector>("json", 10, [](const DetectInput& in) {
    return in.text.starts_with("{") ? std::optional(signal("json", FormatCategory::Data, 0.9)) : std::nullopt;
  }));
  engine.register_action_provider(std::make_unique<JsonOnly>("minify", Script{}));

  const RawInput json_in{.text = "{ }"};
  const auto d = engine.detect(json_in);
  // Running detect by hand and passing its result must equal leaving the detection out. Two equal
  // errors would satisfy this as well, so the next check makes sure there is a value.
  EXPECT_EQ(engine.apply_action(json_in, "minify"), engine.apply_action(json_in, "minify", &d));
  EXPECT_TRUE(engine.apply_action(json_in, "minify").has_value());

  // No json signal arises for this text, so the provider returns no draft, and the action is
  // reported as unavailable although its provider is registered.
  auto prose = engine.apply_action(RawInput{.text = "plain words"}, "minify");
  ASSERT_FALSE(prose.has_value());
  EXPECT_EQ(prose.error().message(), "action 'minify' is not available for current content");

  // A converted detection is refused unless the lengths happen to agree.
  const Detection utf16{.text_length = 2};
  // The brace takes 1 byte and the character after it 4, so the input has 5 bytes against a stated
  // length of 2. The refusal comes from the length, before availability matters.
  EXPECT_EQ(engine.apply_action(RawInput{.text = "{\xF0\x9F\x98\x80"}, "minify", &utf16).error().kind,
            ApplyError::Kind::TextLengthMismatch);
}

// The list describes providers, not single actions, and needs neither text nor detection.
TEST(ListActions, OneEntryPerProviderInRegistrationOrder) {
  TervoEngine engine;
  EXPECT_TRUE(engine.list_actions().empty());

  // Each override returns the opposite of the fake's default, or another category, so an entry
  // filled from fixed values instead of the provider's methods would fail.
  struct Described : FakeProvider {
    using FakeProvider::FakeProvider;
    ActionCategory category() const override { return ActionCategory::Privacy; }
    bool safety_critical() const override { return true; }
    bool keeps_document() const override { return false; }
  };
  engine.register_action_provider(std::make_unique<FakeProvider>("plain", Script{}));
  // Two action ids still make one entry, with both ids inside it in the order given.
  engine.register_action_provider(std::make_unique<Described>("special", Script{.action_ids = {"one", "two"}}));
  const auto entries = engine.list_actions();
  ASSERT_EQ(entries.size(), 2u);
  // An empty script makes the provider's own id serve as its label and its only action id. The
  // other values are the fake's defaults.
  EXPECT_EQ(entries[0], (ActionManifestEntry{.id = "plain",
                                             .label = "plain",
                                             .description = "Does something.",
                                             .action_ids = {"plain"},
                                             .examples = {ActionExample("plain", "plain", "before", "after")},
                                             .safety_critical = false,
                                             .keeps_document = true,
                                             .category = ActionCategory::Format}));
  EXPECT_EQ(entries[1].id, "special");
  EXPECT_EQ(entries[1].action_ids, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(entries[1].safety_critical);
  EXPECT_FALSE(entries[1].keeps_document);
  EXPECT_EQ(entries[1].category, ActionCategory::Privacy);
}

}  // namespace
}  // namespace tervo::engine
