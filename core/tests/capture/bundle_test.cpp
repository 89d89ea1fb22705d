/*
 * Checks which pasteboard flavours are gathered into a bundle, and the text and label drawn from
 * one. collect puts flavours on an in-memory pasteboard and hands their type names, in the same
 * order, to change_reader::collect_bundle. object_text and bundle_label take a list of flavours
 * directly, with no pasteboard. A flavour that does not qualify or cannot be read is left out
 * alone, while one that breaks a size cap costs the whole bundle.
 */
#include <gtest/gtest.h>

#include "core/src/capture/change_reader.h"
#include "core/src/capture/object_text.h"
#include "core/tests/support/capture_fixtures.h"

namespace tervo::test {
namespace {

using platform::memory::MemoryPasteboard;

std::vector<std::string> types_of(const std::vector<Flavour>& flavours) {
  std::vector<std::string> types;
  for (const auto& f : flavours) types.push_back(f.type);
  return types;
}

// A caller passes its own pasteboard to prepare it first, for example with an unreadable type;
// otherwise a local one is used.
std::vector<Flavour> collect(const std::vector<Flavour>& on_pasteboard, MemoryPasteboard* pb_out = nullptr) {
  MemoryPasteboard local;
  MemoryPasteboard& pb = pb_out ? *pb_out : local;
  pb.copy(on_pasteboard);
  return change_reader::collect_bundle(pb, types_of(on_pasteboard));
}

TEST(Bundle, WhichFlavoursAreKept) {
  const Bytes png = png_image(2, 2);
  struct Case {
    const char* name;
    std::vector<Flavour> pasteboard;
    std::vector<Flavour> kept;
  };
  // In the first row com.x.image goes because its bytes equal those of public.png, although
  // public.png itself is not kept either. Empty flavours are equal too, yet they are exempt from
  // the duplicate rule.
  const std::vector<Case> cases = {
      {"raster copy under a private type is dropped",
       {flavour("public.png", png), flavour("com.x.image", png), flavour("com.x.doc", "d")},
       {flavour("com.x.doc", "d")}},
      {"identical private flavours keep the first",
       {flavour("com.x.a", "same"), flavour("com.x.b", "same")},
       {flavour("com.x.a", "same")}},
      {"empty flavours are all kept",
       {flavour("com.x.a", ""), flavour("com.x.b", "")},
       {flavour("com.x.a", ""), flavour("com.x.b", "")}},
      {"type names: dotted, letters, digits and hyphens only",
       {flavour("com.x-1.A9", "1"), flavour("nodot", "2"), flavour("com.x y", "3"), flavour("com.x_y", "4"),
        flavour("", "5")},
       {flavour("com.x-1.A9", "1")}},
      {"raster types and file URLs are never kept",
       {flavour("public.tiff", "t"), flavour("public.file-url", "file:///a"), flavour("public.html", "<p>")},
       {flavour("public.html", "<p>")}},
      {"a type of exactly 1024 bytes is kept",
       {flavour("a." + std::string(1022, 'b'), "x")},
       {flavour("a." + std::string(1022, 'b'), "x")}},
      {"an empty type list gives nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect(c.pasteboard), c.kept) << c.name;
}

TEST(Bundle, CapsAbandonTheWholeBundle) {
  LogRecorder log;
  // "a." and 1023 letters make 1025 bytes, one over the cap, and the good flavour before it is
  // lost as well.
  EXPECT_TRUE(collect({flavour("com.x.a", "1"), flavour("a." + std::string(1023, 'b'), "x")}).empty());
  EXPECT_EQ(log.messages_starting("capture.bundle"),
            std::vector<std::string>{"INFO tervo_lib::clipboard capture.bundle.uti-too-long bytes=1025 cap=1024"});

  const Bytes cap(16777216, 1);
  // Exactly 16 MiB (16777216 bytes) is still kept.
  EXPECT_EQ(collect({flavour("com.x.a", cap)}).size(), 1u);
  Bytes over = cap;
  over.push_back(2);
  // Together the two flavours stay far below the cap on the total, so it is the cap on a single
  // flavour that empties the bundle.
  EXPECT_TRUE(collect({flavour("com.x.a", "1"), flavour("com.x.b", over)}).empty());
  EXPECT_TRUE(
      log.has("INFO tervo_lib::clipboard capture.bundle.flavor-over-cap uti=com.x.b bytes=16777217 cap=16777216"));

  // Two flavours of 16 MiB (different bytes) make exactly 32 MiB; one byte
  // more abandons the bundle, counting the flavours kept before plus one.
  Bytes second(16777216, 3);
  // With equal bytes the second flavour would be dropped as a duplicate and the total would stay
  // at 16 MiB.
  EXPECT_EQ(collect({flavour("com.x.a", cap), flavour("com.x.b", second)}).size(), 2u);
  EXPECT_TRUE(collect({flavour("com.x.a", cap), flavour("com.x.b", second), flavour("com.x.c", "z")}).empty());
  EXPECT_TRUE(log.has("INFO tervo_lib::clipboard capture.bundle.over-cap bytes=33554433 cap=33554432 flavors=3"));
}

TEST(Bundle, UnreadableFlavourIsSkippedWithADebugLine) {
  LogRecorder log;
  MemoryPasteboard pb;
  pb.set_unreadable("com.x.b");
  // The flavours on both sides of the unreadable one are kept, in their order.
  EXPECT_EQ(collect({flavour("com.x.a", "1"), flavour("com.x.b", "2"), flavour("com.x.c", "3")}, &pb),
            (std::vector<Flavour>{flavour("com.x.a", "1"), flavour("com.x.c", "3")}));
  EXPECT_TRUE(log.has("DEBUG tervo_lib::clipboard capture.bundle.flavor-unreadable uti=com.x.b"));
}

TEST(Bundle, ObjectTextCandidates) {
  LogRecorder log;
  const auto text = [](std::vector<Flavour> f) { return object_text::object_text(f); };
  // The text is trimmed, and plain text is preferred to MathML when both are usable.
  EXPECT_EQ(text({flavour("public.utf8-plain-text", "  hello \n"), flavour("public.mathml", "<m/>")}),
            (clipboard::ObjectText{"hello", "public.utf8-plain-text"}));
  // The byte 0xff cannot occur in UTF-8, so the plain text is refused and the next candidate is
  // tried.
  EXPECT_EQ(text({flavour("public.utf8-plain-text", Bytes{0xff, 0x41}), flavour("public.mathml", "<math/>")}),
            (clipboard::ObjectText{"<math/>", "public.mathml"}));
  EXPECT_TRUE(log.has("INFO tervo_lib::object_text capture.object-text.not-utf8 uti=public.utf8-plain-text bytes=2"));
  // Nothing is left after trimming, and blank text does not count as a text.
  EXPECT_EQ(text({flavour("public.utf8-plain-text", "   ")}), std::nullopt);
  EXPECT_EQ(text({flavour("com.x.a", "words")}), std::nullopt);

  std::string max;
  // Each "é" takes two bytes, so this is 20000 characters in 40000 bytes; that it passes shows the
  // cap counts characters.
  for (int i = 0; i < 20000; ++i) max += "é";
  EXPECT_EQ(text({flavour("public.utf8-plain-text", max)})->text, max);
  // One more character makes 20001, and MathML takes over. The log line gives the size in bytes
  // (40001) but the cap in characters.
  EXPECT_EQ(text({flavour("public.utf8-plain-text", max + "x"), flavour("public.mathml", "m")})->uti, "public.mathml");
  EXPECT_TRUE(log.has(
      "INFO tervo_lib::object_text capture.object-text.over-cap uti=public.utf8-plain-text bytes=40001 cap=20000"));
}

TEST(Bundle, PdfLabelOnlyWhenThePdfIsTheOnlySpecificFlavour) {
  const auto label = [](std::vector<Flavour> f) { return change_reader::bundle_label(f); };
  // Plain text and HTML beside the PDF do not count as specific flavours, so the label stays.
  EXPECT_EQ(
      label({flavour("public.utf8-plain-text", "t"), flavour("com.adobe.pdf", "%PDF"), flavour("public.html", "<p>")}),
      "com.adobe.pdf");
  // A private type is specific too, and with two such flavours neither gives the label.
  EXPECT_EQ(label({flavour("com.adobe.pdf", "%PDF"), flavour("com.x.private", "p")}), std::nullopt);
  EXPECT_EQ(label({flavour("com.x.private", "p")}), std::nullopt);
  EXPECT_EQ(label({}), std::nullopt);
}

}  // namespace
}  // namespace tervo::test
