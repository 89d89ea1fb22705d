#include <gtest/gtest.h>

#include "engine/src/actions/extract_money.h"
#include "engine/src/actions/mask_money.h"
#include "engine/src/actions/normalize_money.h"
#include "engine/src/actions/strip_currency.h"
#include "engine/src/actions/sum_money.h"
#include "engine/src/text/money.h"
#include "engine/tests/actions/action_helpers.h"

namespace tervo::engine {
namespace {

using action_testing::detection_of;
using action_testing::signal;
using action_testing::suggest;
using action_testing::transform;

const actions::sum_money::SumMoneyAction kSum;
const actions::normalize_money::NormalizeMoneyAction kNormalize;
const actions::mask_money::MaskMoneyAction kMask;
const actions::extract_money::ExtractMoneyAction kExtract;
const actions::strip_currency::StripCurrencyAction kStrip;

// The money entities of a text as the extractor reports them: one per amount.
std::vector<Entity> money_entities(std::string_view text) {
  std::vector<Entity> entities;
  for (const money::Found& f : money::find_all(text)) {
    Entity e;
    e.type = EntityType::Money;
    e.value = std::string(text.substr(f.start, f.end - f.start));
    e.position = Position{f.start, f.end};
    entities.push_back(std::move(e));
  }
  return entities;
}

Detection money_detection(std::string_view text, std::vector<FormatSignal> formats = {}) {
  return detection_of(text, std::move(formats), money_entities(text));
}

struct Case {
  std::string in;
  std::string out;
  std::string note;  // empty: no note
};

void expect_cases(const ActionProvider& provider, std::string_view action_id, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const auto out = transform(provider, action_id, c.in, money_detection(c.in));
    EXPECT_EQ(out.text, c.out);
    EXPECT_EQ(out.messages, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
  }
}

TEST(SumMoney, Totals) {
  expect_cases(kSum, "sum-money",
               {
                   {"$12.50\n$7.25\n$30.00", "Total: $49.75 (3 amounts)", "Summed 3 amounts"},
                   {"Revenue $1,200 and costs €300", "USD: $1,200 (1 amount)\nEUR: €300 (1 amount)",
                    "Summed 2 amounts in 2 currencies"},
                   {"¥1,000.50 and ¥2,000.25", "Total: ¥3,001 (2 amounts)", "Summed 2 amounts"},
                   {"-$50 and $20", "Total: -$30 (2 amounts)", "Summed 2 amounts"},
                   {"USD -1,500 and USD 300", "Total: USD -1,200 (2 amounts)", "Summed 2 amounts"},
                   {"300 € and -500 €", "Total: -200 € (2 amounts)", "Summed 2 amounts"},
                   {"1.234,50 € + 10,25 €", "Total: 1.244,75 € (2 amounts)", "Summed 2 amounts"},
                   {"$1.5k and $500", "Total: $2,000 (2 amounts)", "Summed 2 amounts"},
                   {"€300 and €1.234,56", "Total: €1.534,56 (2 amounts)", "Summed 2 amounts"},
                   {"$1 + $2 + €3 + 4 CHF + $5", "USD: $8 (3 amounts)\nEUR: €3 (1 amount)\nCHF: 4 CHF (1 amount)",
                    "Summed 5 amounts in 3 currencies"},
                   // Only a code or a plain space ends the prefix before the sign.
                   {"-€\u00a010 and €\u00a04", "Total: -€\u00a06 (2 amounts)", "Summed 2 amounts"},
                   {"Only $5 here", "Only $5 here", "sum-money: fewer than two amounts"},
                   {"nothing", "nothing", "sum-money: fewer than two amounts"},
               });
}

TEST(NormalizeMoney, Rewrites) {
  expect_cases(kNormalize, "money-point-decimal",
               {
                   {"Total: €1.234,56", "Total: €1,234.56", "Rewrote 1 amount as 1,234.56"},
                   {"$1,234.56 and €1.234,56 and 2.000.000,5 €", "$1,234.56 and €1,234.56 and 2,000,000.5 €",
                    "Rewrote 2 amounts as 1,234.56"},
                   {"5,- CHF", "5.- CHF", "Rewrote 1 amount as 1,234.56"},
                   {"Total: $1,234.56", "Total: $1,234.56", ""},
                   {"no money", "no money", ""},
               });
  expect_cases(kNormalize, "money-comma-decimal",
               {
                   {"Total: $1,234.56", "Total: $1.234,56", "Rewrote 1 amount as 1.234,56"},
                   {"-$1,234.5 or USD 12,345,678", "-$1.234,5 or USD 12.345.678", "Rewrote 2 amounts as 1.234,56"},
               });
  expect_cases(kNormalize, "normalize-money", {{"Total: €1.234,56", "Total: €1.234,56", ""}});
}

TEST(NormalizeMoney, OffersOnlyTheStylesThatChangeSomething) {
  const ProviderActionDraft point{"money-point-decimal", "Amounts as 1,234.56", 43, true};
  const ProviderActionDraft comma{"money-comma-decimal", "Amounts as 1.234,56", 43, true};
  const std::vector<std::pair<std::string, std::vector<ProviderActionDraft>>> cases = {
      {"Total: $1,234.56", {comma}}, {"Total: €1.234,56", {point}}, {"$1,234.56 and €1.234,56", {point, comma}},
      {"€300 and $12", {}},          {"5,- CHF", {point}},
  };
  for (const auto& [text, drafts] : cases) EXPECT_EQ(suggest(kNormalize, text, money_detection(text)), drafts) << text;
  EXPECT_EQ(kNormalize.action_ids(), (std::vector<std::string>{"money-point-decimal", "money-comma-decimal"}));
}

TEST(MaskMoney, HidesTheNumbers) {
  expect_cases(kMask, "mask-money",
               {
                   {"Salary: $85,000", "Salary: $***", "Masked 1 amount"},
                   {"5 EUR and -$3 and €5 million", "*** EUR and $*** and €***", "Masked 3 amounts"},
                   {"USD -12 or 1.234,56 zł", "USD *** or *** zł", "Masked 2 amounts"},
                   {"no money", "no money", ""},
               });
}

TEST(ExtractMoney, KeepsTheAmounts) {
  expect_cases(kExtract, "extract-money",
               {
                   {"Lunch was $18.40 and the taxi $32.10.", "$18.40\n$32.10", "Extracted 2 amounts"},
                   {"Pay -€5,- now", "-€5,-", "Extracted 1 amount"},
                   {"no money", "no money", "extract-money: no amounts found"},
               });
}

TEST(StripCurrency, PlainNumbers) {
  expect_cases(
      kStrip, "strip-currency",
      {
          {"Total: $1,234.56", "Total: 1234.56", "Rewrote 1 amount as plain numbers"},
          {"$1.5k, -€85.000 and 2.5 crore INR", "1500, -85000 and 25000000", "Rewrote 3 amounts as plain numbers"},
          {"€1.234,5 and 3 € and $2.25m", "1234.5 and 3 and 2250000", "Rewrote 3 amounts as plain numbers"},
          {"-€0,00", "0.00", "Rewrote 1 amount as plain numbers"},
          {"no money", "no money", ""},
      });
}

// The five suggestions side by side: drafts, the code-signal rule, and
// extract-money's refusal of a text that already is the list.
TEST(MoneyActions, Suggestions) {
  const std::string text = "Lunch was $18.40 and the taxi $32.10.";
  const std::vector<std::pair<const ActionProvider*, std::vector<ProviderActionDraft>>> expected = {
      {&kSum, {{"sum-money", "Sum amounts", 46, false}}},
      {&kNormalize, {{"money-comma-decimal", "Amounts as 1.234,56", 43, true}}},
      {&kStrip, {{"strip-currency", "Strip currency markers", 41, true}}},
      {&kMask, {{"mask-money", "Mask amounts", 40, true}}},
      {&kExtract, {{"extract-money", "Extract amounts", 35, false}}},
  };
  for (const auto& [provider, drafts] : expected) {
    SCOPED_TRACE(provider->id());
    EXPECT_EQ(suggest(*provider, text, money_detection(text)), drafts);
    EXPECT_EQ(suggest(*provider, text, money_detection(text, {signal("code", 0.49, FormatCategory::Code)})), drafts);
    EXPECT_TRUE(suggest(*provider, text, money_detection(text, {signal("code", 0.5, FormatCategory::Code)})).empty());
    EXPECT_TRUE(suggest(*provider, "no money", detection_of("no money")).empty());
  }
  const std::string one = "Only $5 here";
  EXPECT_TRUE(suggest(kSum, one, money_detection(one)).empty());
  EXPECT_EQ(suggest(kMask, one, money_detection(one)).size(), 1u);
  for (const std::string list : {"$18.40\n$32.10", "  $18.40\n$32.10\n"}) {
    EXPECT_TRUE(suggest(kExtract, list, money_detection(list)).empty()) << list;
  }
}

}  // namespace
}  // namespace tervo::engine
