// ISO 8601 dates and date-times and Unix epochs in seconds and milliseconds.
#include "engine/src/extractors/common.h"
#include "engine/src/extractors/extractors.h"

namespace tervo::engine::extractors {

namespace {

const LazyRegex ISO_DATETIME_RE{
    R"((?-u:\b)[0-9]{4}-(?:0[1-9]|1[0-2])-(?:0[1-9]|[12][0-9]|3[01])[T ](?:[01][0-9]|2[0-3]):[0-5][0-9](?::[0-5][0-9](?:[.,][0-9]+)?)?(?:Z|[+-][01][0-9]:[0-5][0-9])?(?-u:\b))"};
const LazyRegex ISO_DATE_RE{R"((?-u:\b)[0-9]{4}-(?:0[1-9]|1[0-2])-(?:0[1-9]|[12][0-9]|3[01])(?-u:\b))"};
const LazyRegex UNIX_S_RE{R"((?-u:\b)1[0-9]{9}(?-u:\b))"};
const LazyRegex UNIX_MS_RE{R"((?-u:\b)1[0-9]{12}(?-u:\b))"};

EntityAttributes with_format(std::string_view format) { return attributes({}, format); }

}  // namespace

std::vector<Entity> TimestampExtractor::extract(std::string_view text) const {
  std::vector<Entity> out = match_all(text, ISO_DATETIME_RE, EntityType::Timestamp, with_format("iso8601-datetime"));
  // Both lists come in text order and the date-times do not overlap each
  // other, so one walk over them finds the date-time a date may lie in.
  const std::size_t datetimes = out.size();
  std::size_t next = 0;
  for (Entity& date : match_all(text, ISO_DATE_RE, EntityType::Timestamp, with_format("iso8601-date"))) {
    while (next < datetimes && out[next].position.end <= date.position.start) ++next;
    const bool inside_datetime = next < datetimes && out[next].position.start < date.position.end;
    if (!inside_datetime) out.push_back(std::move(date));
  }
  for (Entity& e : match_all(text, UNIX_S_RE, EntityType::Timestamp, with_format("unix-s"))) {
    out.push_back(std::move(e));
  }
  for (Entity& e : match_all(text, UNIX_MS_RE, EntityType::Timestamp, with_format("unix-ms"))) {
    out.push_back(std::move(e));
  }
  sort_by_start(out);
  return out;
}

}  // namespace tervo::engine::extractors
