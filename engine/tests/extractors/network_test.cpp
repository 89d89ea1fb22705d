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

TEST(EmailExtractor, FindsAddressesOutsidePaths) {
  const EmailExtractor extractor;
  EXPECT_EQ(extractor.id(), "email");
  expect_cases(extractor, {
                              {"Write to john.doe@example.com.", {"john.doe@example.com@9-29"}},
                              {"a+b%c@sub.example.co.uk", {"a+b%c@sub.example.co.uk@0-23"}},
                              {"a@b.c", {}},
                              {"x@y.com,z@w.org", {"x@y.com@0-7", "z@w.org@8-15"}},
                              {"see /home/me@example.org", {}},
                              {"a/b@c.de x@y.io", {"x@y.io@9-15"}},
                              {"C:\\mail\\me@host.net", {}},
                              {"https://user@example.com/", {}},
                              {"(me@example.com)", {"me@example.com@1-15"}},
                          });
}

TEST(UrlExtractor, TrimsTrailingPunctuation) {
  const UrlExtractor extractor;
  EXPECT_EQ(extractor.id(), "url-entity");
  expect_cases(extractor, {
                              {"See https://example.com/path.", {"https://example.com/path@4-28"}},
                              {"(https://example.com)", {"https://example.com@1-20"}},
                              {"ftp://files.example.org/a.txt,", {"ftp://files.example.org/a.txt@0-29"}},
                              {"http://a.b/?q=1&x=\"y\"", {"http://a.b/?q=1&x=@0-18"}},
                              {"https://.", {}},
                              {"https://", {}},
                              {"go https://a.io!? or http://b.io];", {"https://a.io@3-15", "http://b.io@21-32"}},
                              {"<https://example.com/x>", {"https://example.com/x@1-22"}},
                          });
}

TEST(IpExtractor, Ipv4AndIpv6) {
  const IpExtractor extractor;
  EXPECT_EQ(extractor.id(), "ip");
  expect_cases(extractor, {
                              {"host 10.0.0.1 up", {"10.0.0.1@5-13 subtype=ipv4"}},
                              {"255.255.255.255", {"255.255.255.255@0-15 subtype=ipv4"}},
                              {"1.2.3.256", {}},
                              {"::1", {"::1@0-3 subtype=ipv6"}},
                              {"2001:db8::1:2:3", {"2001:db8::1:2:3@0-15 subtype=ipv6"}},
                              {"2001:0db8:85a3:0000:0000:8a2e:0370:7334",
                               {"2001:0db8:85a3:0000:0000:8a2e:0370:7334@0-39 subtype=ipv6"}},
                              {"fe80::", {"fe80::@0-6 subtype=ipv6"}},
                              {"::", {}},
                              {"12:30:45", {}},
                              {"1:2:3:4:5:6:7", {}},
                              {"1::2::3", {}},
                              {"12345::1", {}},
                              {"std::vector::size", {}},
                              {"x::1", {}},
                              {"::1 and 10.0.0.1", {"::1@0-3 subtype=ipv6", "10.0.0.1@8-16 subtype=ipv4"}},
                          });
}

TEST(UuidExtractor, NeedsWordBoundaries) {
  const UuidExtractor extractor;
  EXPECT_EQ(extractor.id(), "uuid");
  expect_cases(extractor,
               {
                   {"id 123e4567-e89b-12d3-a456-426614174000 ok", {"123e4567-e89b-12d3-a456-426614174000@3-39"}},
                   {"123E4567-E89B-12D3-A456-426614174000", {"123E4567-E89B-12D3-A456-426614174000@0-36"}},
                   {"123e4567-e89b-12d3-a456-426614174000a", {}},
                   {"123e4567-e89b-12d3-a456-42661417400", {}},
               });
}

TEST(PhoneExtractor, NorthAmericanAndInternational) {
  const PhoneExtractor extractor;
  EXPECT_EQ(extractor.id(), "phone");
  expect_cases(extractor, {
                              {"+1 (555) 123-4567", {"+1 (555) 123-4567@0-17"}},
                              {"call 555.123.4567 now", {"555.123.4567@5-17"}},
                              {"(555) 123-4567", {"(555) 123-4567@0-14"}},
                              {"(+44) 20 7946 0958", {"(+44) 20 7946 0958@0-18"}},
                              {"+44 20 7946 0958", {"+44 20 7946 0958@0-16"}},
                              {"+49 30 12", {}},
                              {"+1 234 567 890 123 456 7", {}},
                              {"1234567890123", {}},
                              {"_5551234567", {}},
                              {"/5551234567", {}},
                              {"\\5551234567", {}},
                              {"a5551234567", {}},
                              {"\\n5551234567", {"5551234567@2-12"}},
                              {"tel:5551234567", {"5551234567@4-14"}},
                          });
}

Entity span(std::size_t start, std::size_t end) {
  return {EntityType::Phone, std::string(end - start, 'x'), {start, end}, std::nullopt};
}

TEST(SortAndDropOverlaps, KeepsTheLongerAtAStartAndTouchingSpans) {
  EXPECT_EQ(sort_and_drop_overlaps({span(0, 4), span(0, 10)}), (std::vector<Entity>{span(0, 10)}));
  EXPECT_EQ(sort_and_drop_overlaps({span(4, 8), span(0, 4)}), (std::vector<Entity>{span(0, 4), span(4, 8)}));
  EXPECT_EQ(sort_and_drop_overlaps({span(0, 5), span(3, 9), span(5, 6)}),
            (std::vector<Entity>{span(0, 5), span(5, 6)}));
  Entity first = span(2, 6);
  Entity second = span(2, 6);
  second.type = EntityType::Secret;
  EXPECT_EQ(sort_and_drop_overlaps({first, second}), (std::vector<Entity>{first}));
}

}  // namespace
}  // namespace tervo::engine::extractors
