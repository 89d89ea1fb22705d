/*
 * Checks the two actions that turn HTML or Markdown into plain text. Tables feed small snippets to
 * strip_html and strip_markdown and fix the exact output, including malformed tags and markers
 * that must survive. The provider checks then show that an offer depends on a signal for the
 * matching format and on a change beyond trimmed blanks. When nothing was stripped, the original
 * text is returned with its blanks.
 */
#include <gtest/gtest.h>

#include "engine/src/actions/strip_html_tags.h"
#include "engine/src/actions/strip_markdown.h"
#include "engine/tests/actions/text_action_support.h"

namespace tervo::engine::actions {
namespace {

using namespace testing;
using strip_html_tags::strip_html;
using strip_html_tags::StripHtmlTagsAction;
using strip_markdown::strip_markdown;
using strip_markdown::StripMarkdownAction;

// Built on first use and kept for the whole run, so the returned reference may be bound to a
// parameter or held by a test without care for its lifetime.
const Detection& html() {
  static const Detection d = detection({signal("html", 0.3, FormatCategory::Markup)});
  return d;
}
const Detection& markdown() {
  static const Detection d = detection({signal("markdown", 0.6, FormatCategory::Markup)});
  return d;
}

TEST(StripHtmlTags, CatalogueEntry) {
  const StripHtmlTagsAction p;
  EXPECT_EQ(p.id(), "strip-html-tags");
  EXPECT_EQ(p.catalog_label(), "Strip HTML tags");
  EXPECT_EQ(p.description(), "Remove HTML tags, keeping the text content.");
  EXPECT_EQ(p.category(), ActionCategory::Text);
  EXPECT_FALSE(p.keeps_document());
  EXPECT_EQ(p.output_destroys(), OutputDestroys::none());
  const auto examples = p.examples();
  // Has to be an ASSERT: the lines below index into the list and would read past its end if the
  // test went on.
  ASSERT_EQ(examples.size(), 2u);
  for (const auto& ex : examples) {
    EXPECT_EQ(ex.action_id, "strip-html-tags");
    EXPECT_EQ(ex.label, "Strip HTML tags");
  }
  EXPECT_EQ(examples[0].after, "Hello world, visit our site.");
  EXPECT_EQ(examples[1].after, "Fish & chips\nOpen daily");
  // Runs the examples with an html signal, since without one the action is not offered.
  expect_examples_hold(p, html());
}

TEST(StripHtmlTags, Stripping) {
  // Entities are decoded after the tags are gone, so "&lt;b&gt;" ends as a visible <b>. Their
  // names are case-sensitive, and unknown ones stay as text, as do numbers that are no character:
  // &#1114111; is 0x10FFFF, the last code point, and decodes, while &#x110000; does not. Script
  // and style lose their content only if a closing tag follows; otherwise just the tag goes.
  // "</script >" with a blank does not close. A "<" with a later ">" counts as a tag even across
  // lines, hence "a  d".
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"<p>a<!-- note\nmore -->b</p>", "ab"},
      {"x<SCRIPT type=\"t\">if (a < b) {}\n</script>y", "xy"},
      {"x<style>p { color: red }</STYLE>y", "xy"},
      {"a<br>b<BR/>c<br />d", "a\nb\nc\nd"},
      {"<ul><li>one</li><li>two</li></ul>", "onetwo"},
      {"&#x27;&#X27;&#39;", "'''"},
      {"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
      {"&nbsp;x&ensp;&emsp;&thinsp;y", "x   y"},
      {"&Dagger;&dagger;&AMP;&unknown;", "\u2021\u2020&AMP;&unknown;"},
      {"&#xD800;&#99999999999;&#x110000;&#1114111;", "&#xD800;&#99999999999;&#x110000;\U0010FFFF"},
      {"&euro;5 &frac12; &hellip;", "\u20AC5 \u00BD \u2026"},
      {"a\n\n\nb\n \t\n\t \nc\n\nd", "a\n\nb\n\nc\n\nd"},
      {"a < b", "a < b"},
      {"a < b\nc > d", "a  d"},
      {"  <p> padded </p>  ", "padded"},
      {"a<scripts>b</scripts>c", "abc"},
      {"a<script>b</script >c</script>d", "ad"},
      {"a<script_x>b</script>c", "abc"},
      {"a<script\u00E9>b</script>c", "abc"},
      {"a<\u017Fcript>b</SCRIPT>c", "ac"},
      {"a<script>b", "ab"},
      {"a<script b", "a<script b"},
      {"a<!-- b", "a<!-- b"},
      {"a<!--> b -->c", "ac"},
      {"a<!-- b --> c <!-- d", "a c <!-- d"},
      {"a<style media=x>p{}</Style>b<style>c", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_html(c.in), c.out) << c.in;
}

TEST(StripHtmlTags, OfferAndTransform) {
  const StripHtmlTagsAction p;
  // The draft is compared in full here; the checks below only ask whether there is one.
  EXPECT_EQ(drafts(p, "<b>x</b>", html()),
            (std::vector<ProviderActionDraft>{{"strip-html-tags", "Strip HTML tags", 55, false}}));
  EXPECT_TRUE(offered(p, "<b>x</b>").empty());
  EXPECT_TRUE(offered(p, "<b>x</b>", markdown()).empty());
  // Nothing to strip but the surrounding blanks is no offer, and applying
  // keeps the input as it is.
  EXPECT_TRUE(offered(p, "  plain words\n", html()).empty());
  EXPECT_EQ(apply(p, "strip-html-tags", "  plain words\n", html()), (TransformOutput{"  plain words\n", {}}));
  // Once a tag has been removed the trimmed result is used, so the final line break goes as well.
  EXPECT_EQ(apply(p, "strip-html-tags", "<p>Hi</p>\n", html()), (TransformOutput{"Hi", {}}));
}

TEST(StripMarkdown, CatalogueEntry) {
  const StripMarkdownAction p;
  EXPECT_EQ(p.id(), "strip-markdown");
  EXPECT_EQ(p.catalog_label(), "Strip Markdown");
  EXPECT_EQ(p.description(), "Remove Markdown formatting, keeping the plain text.");
  EXPECT_EQ(p.category(), ActionCategory::Text);
  EXPECT_FALSE(p.keeps_document());
  const auto examples = p.examples();
  ASSERT_EQ(examples.size(), 1u);
  EXPECT_EQ(examples[0].action_id, "strip-markdown");
  EXPECT_EQ(examples[0].label, "Strip Markdown");
  // Only the openings are compared here; the full before and after texts are run by
  // expect_examples_hold below.
  EXPECT_TRUE(examples[0].before.starts_with("## Notes\n\n"));
  EXPECT_TRUE(examples[0].after.starts_with("Notes\n\n"));
  expect_examples_hold(p, markdown());
}

TEST(StripMarkdown, Stripping) {
  // Emphasis is removed for asterisks and tildes, not for underscores, and only where the markers
  // touch the text and close on the same line. List markers go but their indentation stays. A link
  // becomes its text with the address in brackets, or the address once if both are equal; an image
  // inside a link is reduced to its alt text first. Escaped marks come out bare without being
  // taken as formatting. The private-use character U+E02A also comes out as an asterisk, whose
  // code is 0x2A. Tables are left whole.
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"# Title #\n\nText", "Title\n\nText"},
      {"   ###### Deep", "Deep"},
      {"Title\n=====\nBody\n---", "Title\nBody"},
      {"> quoted\n> > nested\n>no space", "quoted\nnested\nno space"},
      {"a\n\n***\n\nb\n- - -\nc", "a\n\nb\n\nc"},
      {"- one\n  * two\n+ three", "one\n  two\nthree"},
      {"1. one\n   2) two", "one\n   two"},
      {"~~gone~~ **bold** *it* ***both***", "gone bold it both"},
      {"_under_ and __double__ stay", "_under_ and __double__ stay"},
      {"** not bold ** and * x*", "** not bold ** and * x*"},
      {"**two\nlines**", "**two\nlines**"},
      {"`code` and ``", "code and ``"},
      {"```js\nlet a = 1;\n```", "let a = 1;"},
      {"~~~\nx\n~~~", "x"},
      {"![alt text](img.png)", "alt text"},
      {"[text](https://a.example)", "text (https://a.example)"},
      {"[https://a.example](https://a.example)", "https://a.example"},
      {"[t](<https://a.example/x> \"Title\")", "t (https://a.example/x)"},
      {"[w](https://en.example/A_(b))", "w (https://en.example/A_(b))"},
      {"[![logo](l.png)](https://a.example)", "logo (https://a.example)"},
      {"<https://a.example/p> and <mailto:x@y.example>", "https://a.example/p and mailto:x@y.example"},
      {"\\*not italic\\*", "*not italic*"},
      {"a \\\\ b \\# c", "a \\ b # c"},
      {"\uE02Ax\uE02A", "*x*"},
      {"| a | b |\n|---|---|\n| 1 | 2 |", "| a | b |\n|---|---|\n| 1 | 2 |"},
      {"trailing   \nspaces\t", "trailing\nspaces"},
      {"a\n\n\n\nb", "a\n\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_markdown(c.in), c.out) << c.in;
}

TEST(StripMarkdown, OfferAndTransform) {
  const StripMarkdownAction p;
  EXPECT_EQ(drafts(p, "# Hi", markdown()),
            (std::vector<ProviderActionDraft>{{"strip-markdown", "Strip Markdown", 54, false}}));
  EXPECT_TRUE(offered(p, "# Hi").empty());
  EXPECT_TRUE(offered(p, "# Hi", html()).empty());
  // Only the trailing blank would change, which does not count as Markdown to strip.
  EXPECT_TRUE(offered(p, "plain\n\nwords ", markdown()).empty());
  EXPECT_EQ(apply(p, "strip-markdown", "plain\n\nwords ", markdown()), (TransformOutput{"plain\n\nwords ", {}}));
  EXPECT_EQ(apply(p, "strip-markdown", "**a**", markdown()), (TransformOutput{"a", {}}));
}

TEST(StripMarkdown, ReplaceHelper) {
  static const LazyRegex digits("[0-9]+");
  static const LazyRegex broken("(");
  // $0 stands for the whole match. The name before :: is looked up among namespaces and types
  // only, so the function strip_markdown brought in above does not hide the namespace.
  EXPECT_EQ(strip_markdown::replace("a1b22", digits, "<$0>"), "a<1>b<22>");
  // The pattern is an unclosed group and cannot compile; replace then returns the text unchanged
  // instead of throwing.
  EXPECT_EQ(strip_markdown::replace("a1b22", broken, "x"), "a1b22");
}

}  // namespace
}  // namespace tervo::engine::actions
