#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/detectors/markdown_detector.h"
#include "engine/src/detectors/markup_detector.h"
#include "engine/tests/detectors/detector_test_support.h"

namespace tervo::engine::detectors {
namespace {

using testing::check_table;
using testing::Expected;
using testing::kPlain;
using testing::none;
using testing::Row;
using testing::signal;
using testing::Source;

TEST(MarkdownDetector, Table) {
  const std::vector<Row> rows = {
      // A heading alone is below the threshold; a ".md" title or a Markdown
      // preference lifts it.
      {"# Title", kPlain, none()},
      {"# Title", Source{{}, "README.md — demo"}, signal(0.45)},
      {"# Title", Source{{ContentKind::Markdown}, std::nullopt}, signal(0.35)},
      {"# Title\n\nSome **bold** text", kPlain, signal(0.45)},
      {"[link](https://example.com)", kPlain, signal(0.3)},
      {"![image](a.png)", kPlain, signal(0.3)},
      {"- a\n- b", kPlain, none()},
      {"- a\n- b\n1. c\n2. d", kPlain, signal(0.3)},
      {"```\nlet x = 1;\n```", kPlain, signal(0.3)},
      {"> quoted words\n> more\n\n`a` and `b`", kPlain, signal(0.35)},
      // Prose in a Markdown file: the score stays 0 before the title counts.
      {"Just a plain sentence.", Source{{ContentKind::Markdown}, "notes.md"}, none()},
      // Bold glued to letters or after a slash is no bold; "*" inside "**" is
      // no italic, a lone italic run adds 0.05 after another feature.
      {"a**b**c and [l](u)", kPlain, signal(0.3)},
      {"path/**glob** and [l](u)", kPlain, signal(0.3)},
      {"*italic* and [l](u)", kPlain, signal(0.35)},
      {"*italic* alone", kPlain, none()},
      {"text\n---\n[l](u)", kPlain, signal(0.35)},
      // Lines starting with "#" never count for the per-line tests.
      {"# See [docs](https://example.com)", kPlain, none()},
      {"- a\n- b\n  # **bold** and [l](u)", kPlain, none()},
      // Everything at once stays at 0.95.
      {"# T\n```\nx\n```\n![i](a)\n[l](u)\n> q\n**b**\n- a\n- b\n1. a\n2. b\n`a` `b`\n---\n*i*", kPlain, signal(0.95)},
      {"", kPlain, none()},
  };
  const MarkdownDetector detector;
  check_table(detector, rows);
  EXPECT_EQ(detector.suppresses(), (std::vector<std::string>{"json", "code"}));
}

TEST(MarkupDetector, Table) {
  const std::vector<Row> rows = {
      {"<div>hello</div>", kPlain, signal(0.25, std::nullopt, "html")},
      {"<?xml version=\"1.0\"?>\n<root><item/></root>", kPlain, signal(0.6, std::nullopt, "xml")},
      {"<!DOCTYPE html>\n<html><body><p>Hi</p></body></html>", kPlain, signal(0.8, std::nullopt, "html")},
      {"<ul><li>a</li><li>b</li><li>c</li></ul>", kPlain, signal(0.55, std::nullopt, "html")},
      {"<x:doc><![CDATA[ a ]]></x:doc>", kPlain, signal(0.45, std::nullopt, "xml")},
      // Equal votes are XML.
      {"<!DOCTYPE note>\n<div>x</div>", kPlain, signal(0.45, std::nullopt, "xml")},
      // One custom tag is too little, unless the title or preference helps.
      {"<note>x</note>", kPlain, none()},
      {"<note>x</note>", Source{{}, "feed.xml"}, signal(0.3, std::nullopt, "xml")},
      {"<note>x</note>", Source{{}, "page.htm"}, signal(0.3, std::nullopt, "html")},
      {"<note>x</note>", Source{{ContentKind::Markup}, std::nullopt}, none()},
      {"<a>x</a><b>y</b>", Source{{ContentKind::Markup}, std::nullopt}, none()},
      {"<a>x</a><b>y</b><c>z</c>", Source{{ContentKind::Markup}, std::nullopt}, signal(0.35, std::nullopt, "xml")},
      // No opening tag at all.
      {"</div></span>", kPlain, none()},
      {"a < b and c > d", kPlain, none()},
      {"<!DOCTYPE html>", kPlain, none()},
      {"", kPlain, none()},
  };
  const MarkupDetector detector;
  check_table(detector, rows);
}

}  // namespace
}  // namespace tervo::engine::detectors
