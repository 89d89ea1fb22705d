/*
 * Runs the URL-cleaning action over a table of inputs, expected outputs and expected notes, then
 * checks the function beneath it and its host matcher directly. Each row's text goes into one
 * Detection with a url signal, and that Detection feeds both the transform and the suggestion, so
 * the two must agree: a row with a note expects exactly one draft, a row without one expects none.
 * The later tests pin the result record, the signal that gates the offer, and the rule that host
 * names match by whole labels.
 */
#include "engine/src/actions/clean_url.h"

#include <gtest/gtest.h>

#include "engine/tests/actions/action_helpers.h"

namespace tervo::engine {
namespace {

using action_testing::detection_of;
using action_testing::signal;
using actions::clean_url::clean_url;

const actions::clean_url::CleanUrlAction kCleanUrl;

// An empty `note` settles two checks at once: the transform must report no messages, and the
// action must not be suggested at all.
struct UrlCase {
  std::string in;
  std::string out;   // equal to `in` when nothing applies
  std::string note;  // empty: no note
};

TEST(CleanUrl, TransformsWithNotes) {
  // Removed names are reported in input order and with their input spelling, though matching
  // ignores case (`UTM_Source`). Empty pieces go too: `?q=1&&gclid=2&` becomes `?q=1`, and the `?`
  // disappears with the last parameter while a fragment stays. Host rules are narrow: `t` is
  // dropped on x.com but kept on youtu.be, example.com and notx.com. An Amazon product path
  // shrinks to `/dp/` plus its id and loses its query, giving the Amazon note instead of a
  // parameter list; the `/s` path is left alone and only `ref` and `utm_source` go.
  const std::vector<UrlCase> cases = {
      {"https://example.com/article?id=42&utm_source=newsletter&utm_medium=email", "https://example.com/article?id=42",
       "Removed 2 tracking params: utm_source, utm_medium"},
      {"https://example.com/a?utm_source=x&fbclid=1#top", "https://example.com/a#top",
       "Removed 2 tracking params: utm_source, fbclid"},
      {"https://example.com/a?UTM_Source=x&q=1", "https://example.com/a?q=1", "Removed 1 tracking param: UTM_Source"},
      {"https://example.com/a?q=1&&gclid=2&", "https://example.com/a?q=1", "Removed 1 tracking param: gclid"},
      {"https://example.com/a?utm_x", "https://example.com/a", "Removed 1 tracking param: utm_x"},
      {"https://example.com/a?q=1&_GA=2&trkCampaign=3&Mc_Eid=4", "https://example.com/a?q=1",
       "Removed 3 tracking params: _GA, trkCampaign, Mc_Eid"},
      // host rules
      {"https://www.youtube.com/watch?v=abc&si=xyz", "https://www.youtube.com/watch?v=abc",
       "Removed 1 tracking param: si"},
      {"https://youtu.be/abc?si=xyz&t=42", "https://youtu.be/abc?t=42", "Removed 1 tracking param: si"},
      {"https://open.spotify.com/track/1?si=abc", "https://open.spotify.com/track/1", "Removed 1 tracking param: si"},
      {"https://www.aliexpress.us/item/1.html?spm=a&x=1", "https://www.aliexpress.us/item/1.html?x=1",
       "Removed 1 tracking param: spm"},
      {"https://www.instagram.com/p/x/?igshid=abc", "https://www.instagram.com/p/x/",
       "Removed 1 tracking param: igshid"},
      {"https://www.tiktok.com/@u/video/1?is_from_webapp=1&sender_device=pc&lang=en",
       "https://www.tiktok.com/@u/video/1?lang=en", "Removed 2 tracking params: is_from_webapp, sender_device"},
      {"https://twitter.com/u/status/1?s=20&t=abc", "https://twitter.com/u/status/1",
       "Removed 2 tracking params: s, t"},
      {"https://x.com/u/status/1?s=20&ref_src=twsrc", "https://x.com/u/status/1",
       "Removed 2 tracking params: s, ref_src"},
      {"https://mobile.x.com/u?t=1", "https://mobile.x.com/u", "Removed 1 tracking param: t"},
      {"https://www.facebook.com/p?mibextid=abc", "https://www.facebook.com/p", "Removed 1 tracking param: mibextid"},
      {"https://m.fb.com/p?mibextid=abc", "https://m.fb.com/p", "Removed 1 tracking param: mibextid"},
      {"https://www.reddit.com/r/x/?share_id=1&correlation_id=2&ref_source=3&sort=new",
       "https://www.reddit.com/r/x/?sort=new", "Removed 3 tracking params: share_id, correlation_id, ref_source"},
      {"https://user:pw@www.YouTube.com:443/w?si=1", "https://user:pw@www.YouTube.com:443/w",
       "Removed 1 tracking param: si"},
      // host-specific keys stay elsewhere
      {"https://example.com/a?si=1&t=2&s=3", "https://example.com/a?si=1&t=2&s=3", ""},
      {"https://notx.com/a?t=2", "https://notx.com/a?t=2", ""},
      // Amazon
      {"https://www.amazon.com/Some-Product-Title/dp/B08N5WRWNW/ref=sr_1_1?keywords=x&qid=1",
       "https://www.amazon.com/dp/B08N5WRWNW", "Simplified Amazon URL to its canonical form"},
      {"https://www.amazon.de/gp/product/B08N5WRWNW?psc=1#reviews", "https://www.amazon.de/dp/B08N5WRWNW#reviews",
       "Simplified Amazon URL to its canonical form"},
      {"https://www.amazon.com/dp/B08N5WRWNW?ref=x", "https://www.amazon.com/dp/B08N5WRWNW",
       "Simplified Amazon URL to its canonical form"},
      {"https://www.amazon.com/dp/B08N5WRWNW", "https://www.amazon.com/dp/B08N5WRWNW", ""},
      {"https://www.amazon.com/s?k=lamp&ref=nb_sb&utm_source=x", "https://www.amazon.com/s?k=lamp",
       "Removed 2 tracking params: ref, utm_source"},
      // surrounding white space survives
      {"  https://example.com/?utm_source=x&a=1\n", "  https://example.com/?a=1\n",
       "Removed 1 tracking param: utm_source"},
      // nothing to do
      {"https://example.com/a?q=1", "https://example.com/a?q=1", ""},
      {"https://example.com/a", "https://example.com/a", ""},
      {"not a url at all", "not a url at all", ""},
  };
  for (const UrlCase& c : cases) {
    // Adds the input URL to a failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.in);
    const Detection d = detection_of(c.in, {signal("url", 0.9)});
    // The transform is called on each row, offered or not, so it must return text with nothing to
    // clean unchanged, including text that is no URL.
    const auto out = action_testing::transform(kCleanUrl, c.in, d);
    EXPECT_EQ(out.text, c.out);
    EXPECT_EQ(out.messages, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
    const auto drafts = action_testing::suggest(kCleanUrl, c.in, d);
    if (c.note.empty()) {
      EXPECT_TRUE(drafts.empty());
    } else {
      EXPECT_EQ(drafts, (std::vector<ProviderActionDraft>{{"clean-url", "Clean up URL", 65, false}}));
    }
  }
}

// Checks the structured result behind the note. The two outcomes are recorded separately:
// parameter removal fills `removed` and leaves the Amazon flag false, while shortening a product
// path sets the flag and leaves `removed` empty.
TEST(CleanUrl, ResultRecord) {
  const auto r = clean_url("https://example.com/?a=1&UTM_Source=2&fbclid=3");
  EXPECT_EQ(r.text, "https://example.com/?a=1");
  EXPECT_EQ(r.removed, (std::vector<std::string>{"UTM_Source", "fbclid"}));
  EXPECT_FALSE(r.amazon_simplified);
  // The subdomain and the two-part suffix `.co.uk` are preserved; only the title segment and the
  // trailing slash are lost.
  const auto amazon = clean_url("https://smile.amazon.co.uk/Title/dp/B000000001/");
  EXPECT_EQ(amazon.text, "https://smile.amazon.co.uk/dp/B000000001");
  EXPECT_TRUE(amazon.removed.empty());
  EXPECT_TRUE(amazon.amazon_simplified);
}

TEST(CleanUrl, OfferedOnlyWithAUrlSignal) {
  const std::string text = "https://example.com/?utm_source=x";
  EXPECT_TRUE(action_testing::suggest(kCleanUrl, text, detection_of(text, {signal("json", 0.99)})).empty());
  EXPECT_EQ(
      action_testing::suggest(kCleanUrl, text, detection_of(text, {signal("url", 0.1, FormatCategory::Text)})).size(),
      1u);
}

TEST(HostIs, MatchesWholeLabels) {
  EXPECT_TRUE(actions::clean_url::host_is("www.youtube.com", "youtube"));
  EXPECT_TRUE(actions::clean_url::host_is("youtube.co.uk", "youtube"));
  EXPECT_TRUE(actions::clean_url::host_is("reddit", "reddit"));
  EXPECT_FALSE(actions::clean_url::host_is("notreddit.com", "reddit"));
  EXPECT_FALSE(actions::clean_url::host_is("reddit.company", "reddits"));
}

}  // namespace
}  // namespace tervo::engine
