// File paths, user names, timestamps, colours and card numbers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/extractors/common.h"
#include "engine/src/extractors/extractors.h"
#include "engine/tests/extractors/entity_helpers.h"

namespace tervo::engine::extractors {
namespace {

using test::Case;
using test::describe;
using test::expect_cases;
using Lines = std::vector<std::string>;

TEST(FilePathExtractor, UnixWindowsAndUncForms) {
  const FilePathExtractor extractor;
  EXPECT_EQ(extractor.id(), "file-path");
  expect_cases(
      extractor,
      {
          {"see /usr/local/bin now", {"/usr/local/bin@4-18 subtype=absolute platform=unix"}},
          {"/etc/hosts", {"/etc/hosts@0-10 subtype=absolute platform=unix"}},
          {"~/notes.txt", {"~/notes.txt@0-11 subtype=home-relative platform=unix"}},
          {"(/tmp/x)", {"/tmp/x@1-7 subtype=absolute platform=unix"}},
          {"[/a,\"/b\" '/c'",
           {"/a@1-3 subtype=absolute platform=unix", "/b@5-7 subtype=absolute platform=unix",
            "/c@10-12 subtype=absolute platform=unix"}},
          {"\u00a0/opt", {"/opt@2-6 subtype=absolute platform=unix"}},
          {"https://example.com/a", {}},
          {"and/or", {}},
          {"x~/y", {}},
          {"C:\\Users\\bob\\file.txt", {"C:\\Users\\bob\\file.txt@0-21 subtype=absolute platform=windows"}},
          {"open D:\\ now", {"D:\\@5-8 subtype=absolute platform=windows"}},
          {"\\\\server\\share\\dir", {"\\\\server\\share\\dir@0-18 platform=unc"}},
          {"\\\\server", {}},
          {"C:\\a and /b", {"C:\\a@0-4 subtype=absolute platform=windows", "/b@9-11 subtype=absolute platform=unix"}},
      });
}

TEST(UsernameExtractor, NamesFromHomeFolders) {
  const UsernameExtractor extractor;
  EXPECT_EQ(extractor.id(), "username");
  expect_cases(extractor, {
                              {"/Users/alice/x", {"alice@7-12"}},
                              {"cd /home/Bob", {"Bob@9-12"}},
                              {"/Users/Shared/x /home/PUBLIC /home/guest /home/Default", {}},
                              {"/users/alice /HOME/bob", {}},
                              {"x/home/eve", {}},
                              {"C:\\users\\Carol\\", {"Carol@9-14"}},
                              {"c:/USERS/dave", {"dave@9-13"}},
                              {"C:\\Users\\Public", {}},
                              {"/home/eve and /home/eve", {"eve@6-9", "eve@20-23"}},
                              {"C:\\Users\\zed /home/amy", {"zed@9-12", "amy@19-22"}},
                          });
}

TEST(TimestampExtractor, DatesDateTimesAndEpochs) {
  const TimestampExtractor extractor;
  EXPECT_EQ(extractor.id(), "timestamp-entity");
  expect_cases(
      extractor,
      {
          {"2024-01-15T10:30:00Z", {"2024-01-15T10:30:00Z@0-20 format=iso8601-datetime"}},
          {"2024-01-15 10:30", {"2024-01-15 10:30@0-16 format=iso8601-datetime"}},
          {"2024-01-15T10:30:00.123+02:00", {"2024-01-15T10:30:00.123+02:00@0-29 format=iso8601-datetime"}},
          {"on 2024-01-15.", {"2024-01-15@3-13 format=iso8601-date"}},
          {"2024-13-01", {}},
          {"2024-02-30", {"2024-02-30@0-10 format=iso8601-date"}},
          {"1700000000", {"1700000000@0-10 format=unix-s"}},
          {"2700000000", {}},
          {"1700000000000", {"1700000000000@0-13 format=unix-ms"}},
          {"17000000000", {}},
          {"at 1700000000 on 2024-01-15", {"1700000000@3-13 format=unix-s", "2024-01-15@17-27 format=iso8601-date"}},
          // Dates between and after date-times: only those outside every date-time stay.
          {"2024-01-15 10:30 2024-01-16 2024-01-17T11:00 2024-01-18",
           {"2024-01-15 10:30@0-16 format=iso8601-datetime", "2024-01-16@17-27 format=iso8601-date",
            "2024-01-17T11:00@28-44 format=iso8601-datetime", "2024-01-18@45-55 format=iso8601-date"}},
          {"2024-01-16 2024-01-15 10:30",
           {"2024-01-16@0-10 format=iso8601-date", "2024-01-15 10:30@11-27 format=iso8601-datetime"}},
      });
}

TEST(ColorExtractor, HexColours) {
  const ColorExtractor extractor;
  EXPECT_EQ(extractor.id(), "color");
  expect_cases(extractor, {
                              {"color #abc here", {"#abc@6-10 subtype=hex"}},
                              {"#FFFA", {"#FFFA@0-5 subtype=hex"}},
                              {"x #a1b2c3d4 y", {"#a1b2c3d4@2-11 subtype=hex"}},
                              {"#123456", {"#123456@0-7 subtype=hex"}},
                              {"#12345678", {"#12345678@0-9 subtype=hex"}},
                              {"  #123456\n", {"#123456@2-9 subtype=hex"}},
                              {"issue #123456 fixed", {}},
                              {"#123", {}},
                              {"color: #123456", {"#123456@7-14 subtype=hex"}},
                              {"x =\t #123", {"#123@5-9 subtype=hex"}},
                              {"(#123456, #654321)", {"#123456@1-8 subtype=hex", "#654321@10-17 subtype=hex"}},
                              {"#1234567", {}},
                              {"#abcdefg", {}},
                          });
}

TEST(ColorExtractor, FunctionsInEveryNotation) {
  const ColorExtractor extractor;
  expect_cases(extractor, {
                              {"rgb(255, 0, 0)", {"rgb(255, 0, 0)@0-14 subtype=rgb"}},
                              {"rgba(0,0,0,0.5)", {"rgba(0,0,0,0.5)@0-15 subtype=rgb"}},
                              {"RGB(10%, 20%, 30%, 50%)", {"RGB(10%, 20%, 30%, 50%)@0-23 subtype=rgb"}},
                              {"rgb(10% 20% 30% / 50%)", {"rgb(10% 20% 30% / 50%)@0-22 subtype=rgb"}},
                              {"rgb(1e2 none .5)", {"rgb(1e2 none .5)@0-16 subtype=rgb"}},
                              {"hsl(120deg 50% 50%)", {"hsl(120deg 50% 50%)@0-19 subtype=hsl"}},
                              {"hsla(120, 50%, 50%, .3)", {"hsla(120, 50%, 50%, .3)@0-23 subtype=hsl"}},
                              {"hwb(none 10% 20%)", {"hwb(none 10% 20%)@0-17 subtype=hwb"}},
                              {"lab(50% 40 59.5)", {"lab(50% 40 59.5)@0-16 subtype=lab"}},
                              {"oklab(0.5 0.1 -0.1 / none)", {"oklab(0.5 0.1 -0.1 / none)@0-26 subtype=oklab"}},
                              {"lch(52.2% 72.2 50)", {"lch(52.2% 72.2 50)@0-18 subtype=lch"}},
                              {"oklch(0.7 0.1 1.2rad)", {"oklch(0.7 0.1 1.2rad)@0-21 subtype=oklch"}},
                              {"color(display-p3 1 0 0)", {"color(display-p3 1 0 0)@0-23 subtype=color"}},
                              {"color(srgb-linear 1 0 0 / 0.5)", {"color(srgb-linear 1 0 0 / 0.5)@0-30 subtype=color"}},
                              {"rgb(1, 2)", {}},
                              {"xrgb(1,2,3)", {}},
                              {"a: rgb(1,2,3); b: #fff", {"rgb(1,2,3)@3-13 subtype=rgb", "#fff@18-22 subtype=hex"}},
                          });
}

TEST(ColorExtractor, PositionsAreInTheInputText) {
  const ColorExtractor extractor;
  EXPECT_EQ(describe(extractor.extract(" \t rgb(1 2 3) #abc \n")),
            (Lines{"rgb(1 2 3)@3-13 subtype=rgb", "#abc@14-18 subtype=hex"}));
  // Leading no-break spaces are two bytes each.
  EXPECT_EQ(describe(extractor.extract("\u00a0\u00a0#123456")), (Lines{"#123456@4-11 subtype=hex"}));
}

TEST(CreditCardExtractor, LuhnAndBrands) {
  const CreditCardExtractor extractor;
  EXPECT_EQ(extractor.id(), "credit-card");
  expect_cases(extractor, {
                              {"4111111111111111", {"4111111111111111@0-16 subtype=visa"}},
                              {"card 4111 1111 1111 1111.", {"4111 1111 1111 1111@5-24 subtype=visa"}},
                              {"4111-1111-1111-1111", {"4111-1111-1111-1111@0-19 subtype=visa"}},
                              {"4222222222222", {"4222222222222@0-13 subtype=visa"}},
                              {"5555555555554444", {"5555555555554444@0-16 subtype=mastercard"}},
                              {"2223003122003222", {"2223003122003222@0-16 subtype=mastercard"}},
                              {"6011111111111117", {"6011111111111117@0-16 subtype=discover"}},
                              {"6500000000000002", {"6500000000000002@0-16 subtype=discover"}},
                              {"378282246310005", {"378282246310005@0-15 subtype=amex"}},
                              {"30569309025904", {}},
                              {"4111111111111112", {}},
                              {"4111  1111 1111 1111", {}},
                              {"x4111111111111111", {}},
                          });
}

TEST(CardBrand, RulesInOrder) {
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {"4000000000000", "visa"},           {"4000000000000000", "visa"},
      {"4000000000000000000", "visa"},     {"400000000000000", std::nullopt},
      {"5100000000000000", "mastercard"},  {"5600000000000000", std::nullopt},
      {"2720000000000000", "mastercard"},  {"2721000000000000", std::nullopt},
      {"6011000000000000000", "discover"}, {"650000000000000", std::nullopt},
      {"340000000000000", "amex"},         {"3400000000000000", std::nullopt},
      {"30000000000000", std::nullopt},    {"", std::nullopt},
  };
  for (const auto& [digits, brand] : cases) {
    SCOPED_TRACE(digits);
    EXPECT_EQ(card_brand(digits), brand);
  }
  EXPECT_EQ(card_digits("4111 1111-1111"), "411111111111");
}

}  // namespace
}  // namespace tervo::engine::extractors
