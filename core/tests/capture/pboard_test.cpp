/*
 * Checks the binary form in which a list of flavours is saved, by building expected bytes by hand
 * and by sending a list through serialize, a private file and back. The layout is a 32-bit count,
 * then for each flavour a 32-bit name length, the name, a 64-bit data length and the data. Broken
 * input yields an error for the whole file and no partial list.
 */
#include "core/src/capture/pboard.h"

#include <gtest/gtest.h>

#include "core/tests/support/capture_fixtures.h"
#include "platform/common/private_files.h"

namespace tervo::test {
namespace {

// Lowest byte first; the narrowing casts keep the low 8 bits, so 1025 becomes 1, 4, 0, 0.
Bytes le32(std::uint32_t v) {
  return {Bytes::value_type(v), Bytes::value_type(v >> 8), Bytes::value_type(v >> 16), Bytes::value_type(v >> 24)};
}
Bytes le64(std::uint64_t v) {
  Bytes out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Pboard, LayoutAndRoundTripThroughTheFile) {
  const std::vector<Flavour> flavours = {flavour("com.adobe.pdf", "%PDF"), flavour("com.x.empty", ""),
                                         flavour(std::string(1024, 'u'), Bytes(70000, 7))};
  const Bytes bytes = pboard::serialize(flavours);
  // The count and the first flavour take 4 + 4 + 13 + 8 + 4 = 33 bytes.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 33),
            cat({le32(3), le32(13), bytes_of("com.adobe.pdf"), le64(4), bytes_of("%PDF")}));
  // The 12 in each group is the two length fields, 4 + 8 bytes, which an empty flavour has too.
  EXPECT_EQ(bytes.size(), 4u + (12 + 13 + 4) + (12 + 11) + (12 + 1024 + 70000));

  TempDir dir;
  ASSERT_TRUE(platform::write_private(dir / pboard::pboard_file_name("ID1"), bytes));
  auto back = pboard::read_pboard_blob(dir / "ID1.pboard");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, flavours);

  EXPECT_EQ(*pboard::parse(le32(0)), std::vector<Flavour>{});
  // Bytes after the last flavour are never read.
  auto extra = bytes;
  extra.push_back(1);
  EXPECT_EQ(*pboard::parse(extra), flavours);
}

TEST(Pboard, BrokenFilesAreRefusedWhole) {
  const auto error = [](const Bytes& bytes) { return pboard::parse(bytes).error(); };
  const HostError truncated = HostError::internal("pboard bundle is truncated");
  const Bytes one = cat({le32(1), le32(3), bytes_of("a.b"), le64(5), bytes_of("12345")});
  EXPECT_EQ(error(Bytes{1, 0, 0}), truncated);
  EXPECT_EQ(error(cat({le32(2)})), truncated);
  EXPECT_EQ(error(Bytes(one.begin(), one.end() - 1)), truncated);  // ends inside the data
  // Ten bytes end inside the name: 4 for the count, 4 for its length, and two of its three
  // characters.
  EXPECT_EQ(error(Bytes(one.begin(), one.begin() + 10)), truncated);
  // The largest 64-bit length would wrap around if added to the read position, so it must still be
  // recognised as longer than the remaining bytes.
  EXPECT_EQ(error(cat({le32(1), le32(3), bytes_of("a.b"), le64(~0ull)})), truncated);
  EXPECT_EQ(error(cat({le32(1), le32(1025), Bytes(1025, 'u'), le64(0)})),
            HostError::internal("pboard uti length out of range"));
  EXPECT_TRUE(pboard::parse(cat({le32(1), le32(1024), Bytes(1024, 'u'), le64(0)})));
  EXPECT_EQ(error(cat({le32(1), le32(2), Bytes{0xff, 0xfe}, le64(0)})), HostError::internal("pboard uti is not utf-8"));

  TempDir dir;
  auto missing = pboard::read_pboard_blob(dir / "none.pboard");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), HostError::not_found("pboard bundle unreadable: No such file or directory"));
  EXPECT_EQ(missing.error().code(), "not-found");
}

}  // namespace
}  // namespace tervo::test
