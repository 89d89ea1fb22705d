// The host actions that turn an image, copied files or a time into text:
// to-data-url, paths-as-text, single-path, file-contents and the two
// local-time actions.

#include <cmath>
#include <sstream>

#include <fmt/format.h>

#include "core/src/actions/host_providers/providers.h"
#include "core/src/files/no_follow.h"
#include "core/src/files/paths.h"
#include "core/src/util/base64.h"
#include "core/src/util/utf8.h"
#include "engine/src/actions/normalize_timestamp.h"

namespace tervo::actions::host_providers {

// Puts the provider's own id in front, so a read error in the data URL action arrives as
// "to-data-url: read blob: ...". Callers pass only the part after the id.
HostError StaticProvider::failure(std::string_view message) const {
  return HostError::action_failed(fmt::format("{}: {}", id(), message));
}

// None means that no lookup was supplied or that the lookup has no stored name for the item. The
// file itself is not touched here, so a name whose file is gone still gives a path, and the
// failure appears when read_file opens it.
std::optional<std::filesystem::path> image_blob(const HostProviderDeps& deps, std::string_view item_id) {
  if (!deps.image_path_lookup) return std::nullopt;
  auto stored = deps.image_path_lookup(item_id);
  if (!stored) return std::nullopt;
  return paths::blob_file(deps.data_dir, *stored);
}

// Keeps only the message of the lower-level error, because the callers wrap it in failure() text.
// The bytes are moved out, so a large image is not copied on the way.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  auto bytes = no_follow::read_file(path);
  if (!bytes) return std::unexpected(bytes.error().message);
  return std::move(*bytes);
}

std::string path_text(const std::filesystem::path& path) { return utf8::lossy(path.native()); }

// Negative sizes count as 0. Values below 10 keep one decimal and larger ones are rounded to a
// whole number: 1536 gives "1.5 KB" and 10240 gives "10 KB". MB is the largest unit, so 3 GiB
// reads "3072 MB".
std::string human_size(std::int64_t bytes) {
  if (bytes < 0) bytes = 0;
  if (bytes < 1024) return fmt::format("{} B", bytes);
  double value = static_cast<double>(bytes) / 1024.0;
  std::string_view unit = "KB";
  if (value >= 1024.0) {
    value /= 1024.0;
    unit = "MB";
  }
  if (value < 10.0) return fmt::format("{:.1f} {}", value, unit);
  return fmt::format("{} {}", static_cast<std::int64_t>(std::round(value)), unit);
}

namespace {

namespace ts = engine::actions::normalize_timestamp;

// Ten times 1048576 bytes, compared with the size of the image before encoding; base64 makes the
// resulting text about a third longer. An image of exactly this size is accepted. The error text
// in ToDataUrl::execute writes the cap as a separate 10.0, so change both together.
constexpr std::int64_t kDataUrlCap = 10'485'760;

// These records are filled by position, in the field order of Static. Their views and spans point
// at literals and namespace-scope arrays, which live as long as the program, so the copy held by
// StaticProvider stays valid. The records with reads_row true belong to providers that work on
// c.item; those with false belong to providers whose result comes from c.text.
constexpr Static kToDataUrl{"to-data-url",   "Image as data URL", "Encode a copied image as a base64 data URL.",
                            kCategoryExport, Kind::Transform,     true,
                            kImage};
constexpr Static kPathsAsText{
    "paths-as-text", "Paths as text", "Convert copied files to their newline-separated paths.",
    kCategoryExport, Kind::Transform, true,
    kFiles};
constexpr Static kSinglePath{"single-path",   "File path",     "Copy or paste a single file's path as text.",
                             kCategoryExport, Kind::Transform, true,
                             kFiles};
constexpr Static kFileContents{
    "file-contents", "File contents", "Copy or paste a copied text file's contents as they are.",
    kCategoryExport, Kind::Transform, false,
    kFiles};
constexpr Static kConvertToLocal{
    "convert-to-local-time",
    "Convert to local time",
    "Convert a date and time into your time zone, written in your language and region's style.",
    kCategoryFormat,
    Kind::Transform,
    false,
    kTextObject};
constexpr Static kTreatAsLocal{"treat-as-local-time",
                               "Treat as local time",
                               "Read a date and time with no time zone as your local time, in ISO 8601.",
                               kCategoryFormat,
                               Kind::Transform,
                               false,
                               kTextObject};

// Leaves the message list in the middle empty. The local-time actions fill that list themselves
// when they hand the text back unconverted.
HostActionOutput text_output(std::string text) { return HostActionOutput{std::nullopt, {}, std::move(text)}; }

class ToDataUrl final : public StaticProvider {
 public:
  explicit ToDataUrl(const HostProviderDeps& deps) : StaticProvider(kToDataUrl), deps_(deps) {}
  std::string label(const LabelContext&) const override { return "As data URL"; }
  std::int32_t priority(const HostActionContext&) const override { return 50; }
  // Asks the lookup for a stored name but does not open the file, so execute can still fail for an
  // action that was available. The size comes from the item's record, which avoids file access
  // here.
  bool is_available(const HostActionContext& c) const override {
    const auto* image = std::get_if<dto::ImageItem>(&c.item.item);
    return image && image->byte_size <= kDataUrlCap && deps_.image_path_lookup && deps_.image_path_lookup(c.item.id());
  }
  bool runs_in_preview() const override { return false; }
  std::optional<HostActionOutput> preview_synth(const HostActionContext& c) const override {
    const auto* image = std::get_if<dto::ImageItem>(&c.item.item);
    if (!image) return std::nullopt;
    return text_output(fmt::format("data:{};base64, … ({} on apply)", image->mime_type, human_size(image->byte_size)));
  }
  // Tests the type and the cap again instead of relying on is_available having run. An image of
  // 12582912 bytes fails with "image is 12.0 MiB, exceeds 10.0 MiB cap" before its file is opened.
  HostResult execute(const HostActionContext& c) const override {
    const auto* image = std::get_if<dto::ImageItem>(&c.item.item);
    if (!image) return std::unexpected(failure("non-image item passed validation unexpectedly"));
    if (image->byte_size > kDataUrlCap) {
      return std::unexpected(failure(fmt::format("image is {:.1f} MiB, exceeds {:.1f} MiB cap",
                                                 static_cast<double>(image->byte_size) / 1048576.0, 10.0)));
    }
    auto blob = image_blob(deps_, c.item.id());
    if (!blob) return std::unexpected(failure(fmt::format("image blob for {} not found", c.item.id())));
    auto bytes = read_file(*blob);
    if (!bytes) return std::unexpected(failure(fmt::format("read blob: {}", bytes.error())));
    // The encoder takes unsigned bytes while the file was read into a string. This view borrows
    // that string's memory, so bytes must stay alive and unchanged until the encoding is done.
    const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    return text_output(fmt::format("data:{};base64,{}", image->mime_type, base64::encode(view)));
  }

 private:
  HostProviderDeps deps_;
};

// Null when the item holds another kind. The pointer borrows from the context and must not outlive
// it.
const dto::FilesItem* files_of(const HostActionContext& c) { return std::get_if<dto::FilesItem>(&c.item.item); }

class PathsAsText final : public StaticProvider {
 public:
  PathsAsText() : StaticProvider(kPathsAsText) {}
  std::string label(const LabelContext&) const override { return "Paths as text"; }
  std::int32_t priority(const HostActionContext&) const override { return 30; }
  // Needs at least two paths, while SinglePath needs exactly one, so a files item is offered at
  // most one of the two, and an empty list neither.
  bool is_available(const HostActionContext& c) const override {
    const auto* files = files_of(c);
    return files && files->paths.size() >= 2;
  }
  // Does not repeat the count test: a single path would come out as it is and an empty list as
  // empty text. Newlines stand only between paths, with none after the last.
  HostResult execute(const HostActionContext& c) const override {
    const auto* files = files_of(c);
    if (!files) return std::unexpected(failure("non-files item passed validation unexpectedly"));
    return text_output(fmt::format("{}", fmt::join(files->paths, "\n")));
  }
};

class SinglePath final : public StaticProvider {
 public:
  SinglePath() : StaticProvider(kSinglePath) {}
  std::string label(const LabelContext&) const override { return "File path"; }
  std::int32_t priority(const HostActionContext&) const override { return 40; }
  bool is_available(const HostActionContext& c) const override {
    const auto* files = files_of(c);
    return files && files->paths.size() == 1;
  }
  HostResult execute(const HostActionContext& c) const override {
    const auto* files = files_of(c);
    if (!files) return std::unexpected(failure("non-files item passed validation unexpectedly"));
    // front() on an empty vector is undefined behaviour, so the count is tested here even though
    // is_available has the same condition.
    if (files->paths.size() != 1) return std::unexpected(failure("invariant broken (length checked by is_available)"));
    return text_output(files->paths.front());
  }
};

// Works on c.text, not on the paths in the item: the contents must already be in the context when
// these methods run, and no file is opened here.
class FileContents final : public StaticProvider {
 public:
  FileContents() : StaticProvider(kFileContents) {}
  std::string label(const LabelContext&) const override { return "File contents"; }
  // Gives 20 only when there is a target outside the code editor category that takes both files
  // and plain text. With no target, a code editor, or a target lacking either capability it gives
  // 70.
  std::int32_t priority(const HostActionContext& c) const override {
    const bool pasting_files_and_text = c.target && c.target->category != engine::AppCategory::CodeEditor &&
                                        c.target_has(kFilesCapability) && c.target_has(kPlainTextCapability);
    return pasting_files_and_text ? 20 : 70;
  }
  bool solo() const override { return true; }
  // In SmartPaste, a target that takes files must also take plain text, otherwise the action is
  // not offered. A target that does not take files passes, and in History the target is not
  // considered at all. Missing or empty text rules the action out first.
  bool is_available(const HostActionContext& c) const override {
    if (!c.text || c.text->empty()) return false;
    if (c.surface == dto::Surface::SmartPaste && c.target_has(kFilesCapability)) {
      return c.target_has(kPlainTextCapability);
    }
    return true;
  }
  HostResult execute(const HostActionContext& c) const override {
    if (!c.text) return std::unexpected(failure("no content (checked by is_available)"));
    return text_output(std::string(*c.text));
  }
};

// Handles times that name a zone, where TreatAsLocalTime handles those that do not, so one text
// cannot be available to both. The clock source is kept instead of a clock, so a changed zone or
// locale takes effect at the next conversion.
class ConvertToLocalTime final : public StaticProvider {
 public:
  explicit ConvertToLocalTime(const HostProviderDeps& deps)
      : StaticProvider(kConvertToLocal), clock_(deps.local_clock) {}
  std::vector<engine::ActionExample> examples() const override {
    std::vector<engine::ActionExample> out;
    // The number, taken as Unix seconds, is the same instant as the ISO sample, so the pair shows
    // two spellings of one time. A sample that cannot be converted is left out of the list.
    for (std::string_view sample : {"2026-11-23T16:30:00Z", "1795451400"}) {
      if (auto after = as_readable(clock_, sample)) {
        out.emplace_back("convert-to-local-time", "Convert to local time", std::string(sample), std::move(*after));
      }
    }
    return out;
  }
  std::string label(const LabelContext&) const override { return "Convert to local time"; }
  std::int32_t priority(const HostActionContext&) const override { return 45; }
  // Only parses the text and leaves out the costlier zone and locale work. The conversion can
  // therefore still give none in execute, which has its own answer for that.
  bool is_available(const HostActionContext& c) const override {
    if (!c.text) return false;
    auto parsed = ts::parse_timestamp(*c.text);
    return parsed && parsed->zone != ts::TimestampZone::None;
  }
  HostResult execute(const HostActionContext& c) const override {
    if (!c.text) return std::unexpected(failure("no text (checked by is_available)"));
    if (auto out = as_readable(clock_, *c.text)) return text_output(std::move(*out));
    // A failed conversion is not an error: the result carries the original text unchanged plus a
    // message saying why.
    return HostActionOutput{
        std::nullopt, {"convert-to-local-time: not a date and time with a zone"}, std::string(*c.text)};
  }

 private:
  LocalClockSource clock_;
};

class TreatAsLocalTime final : public StaticProvider {
 public:
  explicit TreatAsLocalTime(const HostProviderDeps& deps) : StaticProvider(kTreatAsLocal), clock_(deps.local_clock) {}
  std::vector<engine::ActionExample> examples() const override {
    std::vector<engine::ActionExample> out;
    if (auto after = as_local(clock_, "2026-11-23 18:30")) {
      out.emplace_back("treat-as-local-time", "Treat as local time", "2026-11-23 18:30", std::move(*after));
    }
    return out;
  }
  std::string label(const LabelContext&) const override { return "Treat as local time"; }
  std::int32_t priority(const HostActionContext&) const override { return 41; }
  // Runs the whole conversion, since parsing alone cannot tell whether a clock change skips or
  // repeats the time in the user's zone. The answer thus depends on the current zone as well as on
  // the text.
  bool is_available(const HostActionContext& c) const override {
    return c.text && as_local(clock_, *c.text).has_value();
  }
  HostResult execute(const HostActionContext& c) const override {
    if (!c.text) return std::unexpected(failure("no text (checked by is_available)"));
    // Converts afresh with a new reading of the clock. If the zone changed after is_available said
    // yes, this can give none, and the original text is returned with a message.
    if (auto out = as_local(clock_, *c.text)) return text_output(std::move(*out));
    return HostActionOutput{std::nullopt,
                            {"treat-as-local-time: not a date and time with no zone that exists once here"},
                            std::string(*c.text)};
  }

 private:
  LocalClockSource clock_;
};

}  // namespace

// The provider copies deps, so the caller's object need not outlive it. The two local-time
// providers copy only the clock source out of theirs.
std::unique_ptr<HostActionProvider> make_to_data_url(const HostProviderDeps& deps) {
  return std::make_unique<ToDataUrl>(deps);
}
std::unique_ptr<HostActionProvider> make_paths_as_text() { return std::make_unique<PathsAsText>(); }
std::unique_ptr<HostActionProvider> make_single_path() { return std::make_unique<SinglePath>(); }
std::unique_ptr<HostActionProvider> make_file_contents() { return std::make_unique<FileContents>(); }
std::unique_ptr<HostActionProvider> make_convert_to_local_time(const HostProviderDeps& deps) {
  return std::make_unique<ConvertToLocalTime>(deps);
}
std::unique_ptr<HostActionProvider> make_treat_as_local_time(const HostProviderDeps& deps) {
  return std::make_unique<TreatAsLocalTime>(deps);
}

}  // namespace tervo::actions::host_providers
