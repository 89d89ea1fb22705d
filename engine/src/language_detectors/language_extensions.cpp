/*
 * Pairs file extensions with language ids in one constant table and answers lookups in both
 * directions by walking it from the top. Neither lookup folds case or strips a dot. The returned
 * views point at string literals, so they stay valid for the whole run.
 */
#include "engine/src/language_detectors/language_extensions.h"

namespace tervo::engine::language_detectors {

// Row order matters within a language: putting "tsx" above "ts" would change what "typescript"
// maps back to. The count must match the header's; with too few rows the remainder would be empty
// records, which an empty argument would match.
const std::array<LanguageExtension, 66> LANGUAGE_EXTENSIONS = {{
    {"ts", "typescript"},
    {"tsx", "typescript"},
    {"js", "javascript"},
    {"jsx", "javascript"},
    {"mjs", "javascript"},
    {"cjs", "javascript"},
    {"py", "python"},
    {"pyi", "python"},
    {"rs", "rust"},
    {"go", "go"},
    {"java", "java"},
    {"c", "c"},
    {"h", "c"},
    {"cpp", "cpp"},
    {"cc", "cpp"},
    {"cxx", "cpp"},
    {"hpp", "cpp"},
    {"hxx", "cpp"},
    {"cs", "csharp"},
    {"rb", "ruby"},
    {"php", "php"},
    {"phtml", "php"},
    {"swift", "swift"},
    {"kt", "kotlin"},
    {"kts", "kotlin"},
    {"sh", "shell"},
    {"bash", "shell"},
    {"zsh", "shell"},
    {"fish", "shell"},
    {"sql", "sql"},
    {"html", "html"},
    {"htm", "html"},
    {"css", "css"},
    {"scss", "scss"},
    {"sass", "sass"},
    {"less", "less"},
    {"lua", "lua"},
    {"scala", "scala"},
    {"r", "r"},
    {"dart", "dart"},
    {"ex", "elixir"},
    {"exs", "elixir"},
    {"hs", "haskell"},
    {"lhs", "haskell"},
    {"clj", "clojure"},
    {"cljs", "clojure"},
    {"cljc", "clojure"},
    {"elm", "elm"},
    {"vim", "vim"},
    {"toml", "toml"},
    {"tf", "hcl"},
    {"ps1", "powershell"},
    {"psm1", "powershell"},
    {"psd1", "powershell"},
    {"groovy", "groovy"},
    {"proto", "protobuf"},
    {"graphql", "graphql"},
    {"gql", "graphql"},
    {"vue", "vue"},
    {"svelte", "svelte"},
    {"pl", "perl"},
    {"pm", "perl"},
    {"coffee", "coffeescript"},
    {"yaml", "yaml"},
    {"yml", "yaml"},
    {"xml", "xml"},
}};

std::optional<std::string_view> extension_for_language(std::string_view language) {
  for (const auto& record : LANGUAGE_EXTENSIONS) {
    // Stopping at the first hit settles languages with several rows: "shell" gives "sh", not
    // "bash".
    if (record.language == language) return record.extension;
  }
  return std::nullopt;
}

std::optional<std::string_view> language_for_extension(std::string_view extension) {
  for (const auto& record : LANGUAGE_EXTENSIONS) {
    // Unique extensions make row order irrelevant here; "h" gives "c", even for a C++ header.
    if (record.extension == extension) return record.language;
  }
  return std::nullopt;
}

}  // namespace tervo::engine::language_detectors
