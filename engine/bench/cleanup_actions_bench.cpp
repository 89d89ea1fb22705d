// Cost of the markup, reflow and clean-up text actions on inputs up to the
// classify cap (786,432 characters). Each benchmark reports its complexity
// over four sizes; the figures of interest are the 786,432-character runs.
#include <malloc.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "engine/src/actions/clean_formatting.h"
#include "engine/src/actions/reflow_text.h"
#include "engine/src/actions/strip_html_tags.h"
#include "engine/src/actions/strip_markdown.h"

namespace {

using namespace tervo::engine;

constexpr std::int64_t CAP = 786'432;

// Large blocks stay with the allocator between iterations (as in the other
// engine benchmarks), so that fresh pages do not swamp the actions' own cost;
// TERVO_BENCH_DEFAULT_MALLOC=1 measures with the page faults included.
const bool kMallocPinned = [] {
  if (std::getenv("TERVO_BENCH_DEFAULT_MALLOC")) return false;
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

// `unit` repeated and cut to exactly `chars` characters.
std::string repeat_to(std::string_view unit, std::int64_t chars) {
  std::string out;
  out.reserve(static_cast<std::size_t>(chars) * 2);
  std::int64_t n = 0;
  std::size_t i = 0;
  while (n < chars) {
    const unsigned char c = static_cast<unsigned char>(unit[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    out.append(unit.substr(i, len));
    ++n;
    i = (i + len) % unit.size();
  }
  return out;
}

constexpr std::string_view HTML_UNIT =
    "<div class=\"post\"><!-- item -->\n<h2>Title &amp; more</h2>\n<p>Some <b>bold</b> and <a "
    "href=\"https://example.com/x?a=1&amp;b=2\">a link</a>.<br/>Next line &hellip; &#x27;quoted&#39;</p>\n"
    "<script>var a = 1 < 2;</script><style>p { color: red }</style>\n\n\n</div>\n";

constexpr std::string_view MARKDOWN_UNIT =
    "## Heading \\* escaped\n\nSome **bold**, *italic* and ~~struck~~ text with `code` and a "
    "[link](https://example.com/page \"Title\") plus ![img](a.png).\n\n> quoted line\n> > nested\n\n"
    "- item one\n  * item two\n1. first\n\n```js\nlet a = 1;\n```\n\n---\n\n\n\n";

constexpr std::string_view PROSE_UNIT =
    "This paragraph was wrapped at a fixed width by\nthe email client, and it goes on for a while\n"
    "before it ends with a full stop at the end.\n\nName:  Alice\n- a list item that keeps going and\n"
    "  continues on the next line here\n\n";

constexpr std::string_view TYPOGRAPHY_UNIT =
    "She said \u201Cwe\u2019re done\u201D\u2026 The \uFB01nal \uFB01gure\u00A0is 10\u2009km \u2212 "
    "soft\u00ADhyphen and zero\u200Bwidth. Plain words fill the rest of the line here.\n";

template <typename Provider>
void run_transform(benchmark::State& state, std::string_view unit, std::string_view action_id,
                   std::vector<FormatSignal> formats) {
  const std::string text = repeat_to(unit, state.range(0));
  Detection d;
  d.formats = std::move(formats);
  const Provider p;
  for (auto _ : state) {
    auto out = p.transform(action_id, ActionInput::of(text, d));
    benchmark::DoNotOptimize(out);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_StripHtmlTags(benchmark::State& state) {
  run_transform<actions::strip_html_tags::StripHtmlTagsAction>(state, HTML_UNIT, "strip-html-tags", {});
}
void BM_StripMarkdown(benchmark::State& state) {
  run_transform<actions::strip_markdown::StripMarkdownAction>(state, MARKDOWN_UNIT, "strip-markdown", {});
}
void BM_ReflowText(benchmark::State& state) {
  run_transform<actions::reflow_text::ReflowTextAction>(state, PROSE_UNIT, "reflow-text", {});
}
void BM_CleanFormatting(benchmark::State& state) {
  run_transform<actions::clean_formatting::CleanFormattingAction>(state, TYPOGRAPHY_UNIT, "clean-formatting", {});
}

// Unclosed markup: every "<" without a later ">", every "[" without its
// closing parts, one long line.
void BM_StripHtmlTagsUnclosed(benchmark::State& state) {
  run_transform<actions::strip_html_tags::StripHtmlTagsAction>(state, "a < b <!-- c <script ", "strip-html-tags", {});
}
void BM_StripMarkdownUnclosed(benchmark::State& state) {
  run_transform<actions::strip_markdown::StripMarkdownAction>(state, "[a ![b ** c ~~ d `e ", "strip-markdown", {});
}

#define SIZES RangeMultiplier(2)->Range(CAP / 8, CAP)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)
BENCHMARK(BM_StripHtmlTags)->SIZES;
BENCHMARK(BM_StripMarkdown)->SIZES;
BENCHMARK(BM_ReflowText)->SIZES;
BENCHMARK(BM_CleanFormatting)->SIZES;
BENCHMARK(BM_StripHtmlTagsUnclosed)->SIZES;
BENCHMARK(BM_StripMarkdownUnclosed)->SIZES;

}  // namespace
