#include "core/src/history/query.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>

#include <fmt/format.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include "base/json.h"
#include "core/src/database/search_fold.h"
#include "core/src/database/search_index.h"

namespace tervo::query {
namespace {

// The names of an item's files, each searched composed and decomposed. A
// stored path list that is not a JSON array reads as no paths, as the item
// reader takes it, so one damaged row cannot fail every search.
constexpr const char* kFileNameQuery =
    "SELECT 1 FROM (SELECT CASE WHEN name IN ('', '..') THEN p ELSE name END AS shown FROM (SELECT p, "
    "replace(t, rtrim(t, replace(t, '/', '')), '') AS name FROM (SELECT value AS p, rtrim(value, '/') AS t FROM "
    "json_each(CASE WHEN json_valid(items.files_paths_json) AND json_type(items.files_paths_json) = 'array' "
    "THEN items.files_paths_json END)))) WHERE tervo_contains(shown, ?) OR tervo_contains(shown, ?)";

constexpr const char* kInCollection = "EXISTS (SELECT 1 FROM item_collections c WHERE c.item_id = items.id)";

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kWeekMs = 7 * kDayMs;
constexpr std::int64_t kMonthMs = 30 * kDayMs;

enum class Form { Nfc, Nfd };

// The text in NFC or NFD; the text itself when ICU cannot normalise it.
std::string normalized(const std::string& text, Form form) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n =
      form == Form::Nfc ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return text;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  n->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
  return U_FAILURE(status) ? text : out;
}

bool set(const std::optional<std::vector<std::string>>& list) { return list && !list->empty(); }

// Lists up to this long are bound value by value.
constexpr std::size_t kInlineListMax = 500;

class Builder {
 public:
  void clause(std::string text) { clauses_.push_back(std::move(text)); }
  void param(sqlite::Value v) { params_.push_back(std::move(v)); }
  void text_params(const std::vector<std::string>& values) {
    for (const auto& v : values) params_.emplace_back(v);
  }
  // The SQL list for `values` with its parameters bound: one "?" (or `each`
  // around it) per value, or, for a list too long for that, the values of
  // one JSON array parameter, so no filter reaches SQLite's limit on
  // parameters.
  std::string in_list(const std::vector<std::string>& values, std::string_view each = "?") {
    if (values.size() <= kInlineListMax) {
      std::string list;
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) list += ", ";
        list += each;
      }
      text_params(values);
      return list;
    }
    json::Array array;
    array.reserve(values.size());
    for (const auto& v : values) array.emplace_back(v);
    params_.emplace_back(json::dump(json::Value(std::move(array))));
    std::string value(each);
    value.replace(value.find('?'), 1, "value");
    return fmt::format("SELECT {} FROM json_each(?)", value);
  }
  std::string filter() const {
    if (clauses_.empty()) return {};
    return fmt::format("WHERE {}", fmt::join(clauses_, " AND "));
  }
  std::vector<sqlite::Value> take_params() { return std::move(params_); }

 private:
  std::vector<std::string> clauses_;
  std::vector<sqlite::Value> params_;
};

std::string facet_exists(std::string_view kind, std::string_view value_expr, std::string_view list) {
  return fmt::format(
      "EXISTS (SELECT 1 FROM item_facets f WHERE f.item_id = items.id AND f.facet_kind = '{}' AND {} IN ({}))", kind,
      value_expr, list);
}

// The UTC reading of a local date-time, as seconds since the epoch.
std::optional<std::time_t> as_utc(std::tm fields) {
  fields.tm_isdst = 0;
  errno = 0;
  const std::time_t t = ::timegm(&fields);
  if (t == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  return t;
}

bool same_fields(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// The one instant at which the local clock shows `wanted`, or nothing when it
// shows it never (a gap) or twice (an overlap).
std::optional<std::time_t> resolve_local(const std::tm& wanted) {
  const auto utc = as_utc(wanted);
  if (!utc) return std::nullopt;
  // Every offset in use within a day either side is a candidate.
  std::optional<std::time_t> found;
  std::vector<long> tried;
  for (const std::time_t probe : {*utc - 86400, *utc, *utc + 86400}) {
    std::tm at{};
    if (::localtime_r(&probe, &at) == nullptr) return std::nullopt;
    const long offset = at.tm_gmtoff;
    if (std::find(tried.begin(), tried.end(), offset) != tried.end()) continue;
    tried.push_back(offset);
    const std::time_t candidate = *utc - offset;
    std::tm shown{};
    if (::localtime_r(&candidate, &shown) == nullptr) return std::nullopt;
    if (!same_fields(shown, wanted) || shown.tm_gmtoff != offset) continue;
    if (found && *found != candidate) return std::nullopt;
    found = candidate;
  }
  return found;
}

}  // namespace

std::vector<sqlite::Value> BuiltQuery::all_params() const {
  std::vector<sqlite::Value> all = filter_params;
  all.insert(all.end(), tail_params.begin(), tail_params.end());
  return all;
}

std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

std::int64_t local_midnight_ms(std::int64_t instant_ms) {
  std::int64_t secs = instant_ms / 1000;
  if (instant_ms % 1000 < 0) --secs;
  const auto t = static_cast<std::time_t>(secs);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return instant_ms;
  // Hour, then minute, then second, each resolved back to an instant; the
  // sub-second part goes last and cannot change whether the time exists.
  std::optional<std::time_t> resolved;
  for (int step = 0; step < 3; ++step) {
    if (step == 0) local.tm_hour = 0;
    if (step == 1) local.tm_min = 0;
    if (step == 2) local.tm_sec = 0;
    resolved = resolve_local(local);
    if (!resolved) return instant_ms;
  }
  return static_cast<std::int64_t>(*resolved) * 1000;
}

BuiltQuery build_query_with(const dto::HistoryQueryDto& q, bool deleting, std::int64_t now_ms,
                            bool collections_table_missing, bool use_search_index) {
  Builder b;

  // 1. Free text: the item's text, and the names of its files.
  if (q.search && !q.search->empty()) {
    std::string folded = search_fold::fold_lossy(*q.search);
    // The trigram index narrows the rows whose text is tested, when the
    // needle is long enough to have trigrams.
    auto match = use_search_index ? search_index::match_expression(folded) : std::nullopt;
    if (match) {
      b.clause(
          fmt::format("((rowid IN (SELECT rowid FROM search.item_search WHERE item_search MATCH ?) AND "
                      "tervo_contains(text_content, ?)) OR (kind IN ('files', 'image') AND EXISTS ({})))",
                      kFileNameQuery));
      b.param(std::move(*match));
    } else {
      b.clause(fmt::format("(tervo_contains(text_content, ?) OR (kind IN ('files', 'image') AND EXISTS ({})))",
                           kFileNameQuery));
    }
    b.param(std::move(folded));
    b.param(search_fold::fold_lossy(normalized(*q.search, Form::Nfc)));
    b.param(search_fold::fold_lossy(normalized(*q.search, Form::Nfd)));
  }

  // 2. Kinds and formats widen each other.
  const bool kinds = set(q.kind), formats = set(q.formats);
  if (kinds || formats) {
    std::string kind_clause, format_clause;
    if (kinds) kind_clause = fmt::format("kind IN ({})", b.in_list(*q.kind));
    if (formats) format_clause = facet_exists("format", "f.facet_value", b.in_list(*q.formats));
    if (kinds && formats) {
      b.clause(fmt::format("({} OR {})", kind_clause, format_clause));
    } else {
      b.clause(kinds ? kind_clause : format_clause);
    }
  }

  // 3. Languages, compared case-insensitively.
  if (set(q.langs)) b.clause(facet_exists("language", "LOWER(f.facet_value)", b.in_list(*q.langs, "LOWER(?)")));

  // 4. Entity types; "secret" also takes the items flagged by hand.
  if (set(q.has)) {
    std::string entity = facet_exists("entity", "f.facet_value", b.in_list(*q.has));
    const bool secret = std::find(q.has->begin(), q.has->end(), "secret") != q.has->end();
    b.clause(secret ? fmt::format("(items.manual_secret = 1 OR {})", entity) : std::move(entity));
  }

  // 5. and 6. Source applications, by key and by folded name.
  if (set(q.source_app_keys)) {
    b.clause(fmt::format("source_app_key IN ({})", b.in_list(*q.source_app_keys)));
  }
  if (set(q.source_app_names)) {
    std::vector<std::string> folded;
    folded.reserve(2 * q.source_app_names->size());
    for (const auto& name : *q.source_app_names) {
      folded.push_back(search_fold::fold_lossy(normalized(name, Form::Nfc)));
      folded.push_back(search_fold::fold_lossy(normalized(name, Form::Nfd)));
    }
    b.clause(fmt::format("tervo_fold(source_app_name) IN ({})", b.in_list(folded)));
  }

  // 7. Date preset or range.
  if (q.when) {
    if (const auto* range = std::get_if<dto::WhenRange>(&*q.when)) {
      b.clause("captured_at BETWEEN ? AND ?");
      b.param(range->from);
      b.param(range->to);
    } else {
      const std::string& preset = std::get<std::string>(*q.when);
      if (preset == "today") {
        b.clause("captured_at >= ?");
        b.param(local_midnight_ms(now_ms));
      } else if (preset == "yesterday") {
        const std::int64_t m = local_midnight_ms(now_ms);
        b.clause("captured_at >= ? AND captured_at < ?");
        b.param(local_midnight_ms(m - 1));
        b.param(m);
      } else {
        b.clause("captured_at >= ?");
        b.param(now_ms - (preset == "month" ? kMonthMs : kWeekMs));
      }
    }
  }

  // 8. Capture-time bound.
  if (q.captured_before) {
    b.clause("captured_at < ?");
    b.param(*q.captured_before);
  }

  // 9. Pinned; a delete spares pinned items unless asked for them.
  if (q.pinned || deleting) {
    b.clause("pinned = ?");
    b.param(std::int64_t{q.pinned.value_or(false) ? 1 : 0});
  }

  // 10. Derived.
  if (q.derived) b.clause(*q.derived ? "parent_id IS NOT NULL" : "parent_id IS NULL");

  // 11. Large text items.
  if (q.large) {
    const std::string inner = fmt::format("kind = 'text' AND octet_length(text_content) > {}", kLargeTextBytes);
    b.clause(*q.large ? fmt::format("({})", inner) : fmt::format("NOT ({})", inner));
  }

  // 12. and 13. Collections; a delete spares filed items unless the filter
  // speaks of collections.
  if (set(q.collections)) {
    b.clause(
        fmt::format("EXISTS (SELECT 1 FROM item_collections c WHERE c.item_id = items.id AND c.collection_id IN ({}))",
                    b.in_list(*q.collections)));
  } else if (q.uncollected) {
    b.clause(*q.uncollected ? fmt::format("NOT {}", kInCollection) : std::string(kInCollection));
  } else if (deleting && !collections_table_missing) {
    b.clause(fmt::format("NOT {}", kInCollection));
  }

  BuiltQuery out;
  out.filter = b.filter();
  out.filter_params = b.take_params();
  if (!deleting) {
    out.order = q.pinned ? "ORDER BY captured_at DESC" : "ORDER BY pinned DESC, captured_at DESC";
    out.tail = out.order + " LIMIT ? OFFSET ?";
    const std::int64_t limit = q.limit ? std::clamp<std::int64_t>(*q.limit, 0, kMaxLimit) : kDefaultLimit;
    const std::int64_t offset = q.offset ? std::max<std::int64_t>(*q.offset, 0) : 0;
    out.tail_params = {sqlite::Value(limit), sqlite::Value(offset)};
  }
  return out;
}

}  // namespace tervo::query
