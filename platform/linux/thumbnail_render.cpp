/*
 * Turns a file into PNG bytes by running child programs and judging how they ended and what they
 * wrote, with no picture decoded in this process. thumbnail_png picks one of our own children by
 * extension and MIME type, and goes on to desktop_thumbnail only after NoPreview; a timeout is
 * final. A desktop thumbnailer's picture is passed through draw again, so every success comes out
 * of draw. The caller's limit is one budget: each later step gets only what the earlier ones left.
 */
#include "platform/linux/thumbnail_render.h"

#include <algorithm>
#include <string>

#include "base/log.h"
#include "platform/common/private_files.h"
#include "platform/linux/child_process.h"
#include "platform/linux/desktop_thumbnailers.h"

namespace tervo::platform::thumbnail {

namespace {
constexpr std::string_view kThumbnailRenderLog = "tervo_lib::quicklook::imp";
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The helper refuses a side above 2048 with status 2, so larger requests are cut to this before it
// runs.
constexpr unsigned kMaxSide = 2048;
// 32 MiB (33,554,432 bytes), the limit on file size for a desktop thumbnailer's run.
constexpr std::uint64_t kMaxPosterBytes = std::uint64_t{32} << 20;

// A private folder beside the staged file, removed with everything in it.
struct PosterFolder {
  // Empty means nothing to remove. Keep a single owner: a copy going away would delete the folder
  // under the other.
  std::filesystem::path path;
  ~PosterFolder() {
    // With an error code a failed removal leaves the folder behind instead of throwing a
    // filesystem error out of the destructor.
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};
}  // namespace

std::filesystem::path default_helper() {
#ifdef TERVO_THUMBNAIL_HELPER_PATH
  return child::helper_path("tervo-thumbnail", TERVO_THUMBNAIL_HELPER_PATH);
#else
  return child::helper_path("tervo-thumbnail", {});
#endif
}

ChildThumbnailer::ChildThumbnailer(Options options) : options_(std::move(options)) {
  // A document helper that was given is kept. Without any helper both paths stay empty, and
  // thumbnail_png then answers NoPreview.
  if (!options_.document_helper.empty() || options_.helper.empty()) return;
  auto beside = options_.helper;
  // += appends without a separator: "/usr/bin/tervo-thumbnail" becomes
  // "/usr/bin/tervo-thumbnail-doc". The file is looked for once, here, so one installed later is
  // not noticed.
  beside += "-doc";
  std::error_code ec;
  options_.document_helper = std::filesystem::is_regular_file(beside, ec) ? beside : options_.helper;
}

namespace {

enum class OwnRenderer { None, Picture, Document };

// Pictures (whatever GdkPixbuf reads), PDF and SVG are drawn by our own
// children; every other kind only by the desktop's thumbnailer for its type.
OwnRenderer own_renderer(const std::filesystem::path& file, const std::optional<std::string>& mime) {
  std::string ext = file.extension().string();
  // Only A to Z are lowered, whatever the locale: ".PDF" becomes ".pdf".
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // The extension is tested before the MIME type because an SVG's type also starts with "image/",
  // and the picture helper turns SVG files away.
  if (ext == ".pdf" || ext == ".svg" || ext == ".svgz") return OwnRenderer::Document;
  // A file of unknown type is tried as a picture, leaving the decision to the helper.
  if (!mime || mime->starts_with("image/")) return OwnRenderer::Picture;
  return OwnRenderer::None;
}

std::int64_t ms_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ThumbnailFailure> ChildThumbnailer::thumbnail_png(
    const std::filesystem::path& file, unsigned side_px, std::chrono::milliseconds limit) {
  // A program argument ends at its first NUL, so a path holding one would reach the child cut
  // short and name another file.
  if (options_.helper.empty() || file.empty() || file.native().find('\0') != std::string::npos || side_px == 0)
    return std::unexpected(ThumbnailFailure::NoPreview);
  const unsigned side = std::min(side_px, kMaxSide);
  // Started before the type lookup, so that the lookup also counts against the time left for the
  // desktop's thumbnailer.
  const auto started = std::chrono::steady_clock::now();
  const std::optional<std::string> mime = thumbnailers::mime_type(file);
  const OwnRenderer own = own_renderer(file, mime);
  std::expected<std::vector<std::uint8_t>, ThumbnailFailure> drawn = std::unexpected(ThumbnailFailure::NoPreview);
  if (own != OwnRenderer::None) {
    drawn = draw(own == OwnRenderer::Document ? options_.document_helper : options_.helper, file, side, limit);
  }
  // What our own children cannot draw (a camera's raw file, HEIC, PSD...)
  // may have a thumbnailer of the desktop, within the same time.
  if (!drawn && drawn.error() == ThumbnailFailure::NoPreview && mime) {
    // With a limit of 5000 ms and 1200 ms spent, the desktop's thumbnailer gets 3800 ms.
    const auto left = limit - std::chrono::milliseconds(ms_since(started));
    if (left > std::chrono::milliseconds(0)) {
      drawn = desktop_thumbnail(file, *mime, side, left);
    } else {
      drawn = std::unexpected(ThumbnailFailure::TimedOut);
    }
  }
  LOG_DEBUG(kThumbnailRenderLog, "quicklook.thumbnail outcome={} side_px={} elapsed_ms={}",
            drawn                                         ? "png"
            : drawn.error() == ThumbnailFailure::TimedOut ? "timed-out"
                                                          : "no-preview",
            side, ms_since(started));
  return drawn;
}

// Judges by type alone and runs no child, so true means worth trying, not certain to succeed. A
// file of unknown type gets false unless its extension is a document's, though thumbnail_png would
// still try it as a picture.
bool ChildThumbnailer::draws(const std::filesystem::path& file) {
  const std::optional<std::string> mime = thumbnailers::mime_type(file, false);
  if (own_renderer(file, mime) == OwnRenderer::Document) return true;
  if (!mime) return false;
  return mime->starts_with("image/") || thumbnailers::find_entry(options_.thumbnailer_folders, *mime).has_value();
}

// Accepts the child's output only after a normal exit with status 0 and a PNG signature. The
// output limit grows with the side: for 256 it is 262,144 + 2,048 + 65,536 = 329,728 bytes.
std::expected<std::vector<std::uint8_t>, ThumbnailFailure> ChildThumbnailer::draw(const std::filesystem::path& helper,
                                                                                  const std::filesystem::path& file,
                                                                                  unsigned side,
                                                                                  std::chrono::milliseconds limit) {
  child::Limits limits;
  limits.timeout = limit;
  limits.memory_bytes = options_.memory_bytes;
  limits.cpu_seconds = options_.cpu_seconds;
  // A PNG of the side, uncompressed, with room for its chunks.
  limits.max_output = std::size_t{side} * side * 4 + side * 8 + 65536;
  auto ran = child::run(helper, {file.string(), std::to_string(side)}, {}, limits);
  using End = child::Outcome::End;
  if (ran.end == End::TimedOut) {
    LOG_WARN(kThumbnailRenderLog, "thumbnail renderer killed after {} ms", limit.count());
    return std::unexpected(ThumbnailFailure::TimedOut);
  }
  // The size test comes first because std::equal reads eight bytes of the output without checking
  // its end.
  if (ran.end == End::Exited && ran.status == 0 && ran.output.size() > sizeof kPngSignature &&
      std::equal(std::begin(kPngSignature), std::end(kPngSignature), ran.output.begin())) {
    return std::move(ran.output);
  }
  // Status 1 is the helper's ordinary answer for a file without a picture, so it is not logged;
  // higher statuses are.
  if (ran.end == End::Signalled) {
    LOG_WARN(kThumbnailRenderLog, "thumbnail renderer ended by signal {}", ran.status);
  } else if (ran.end == End::Overflow) {
    LOG_WARN(kThumbnailRenderLog, "thumbnail renderer wrote too much; killed");
  } else if (ran.end == End::Exited && ran.status > 1) {
    LOG_WARN(kThumbnailRenderLog, "thumbnail renderer failed with status {}", ran.status);
  }
  return std::unexpected(ThumbnailFailure::NoPreview);
}

std::expected<std::vector<std::uint8_t>, ThumbnailFailure> ChildThumbnailer::desktop_thumbnail(
    const std::filesystem::path& file, const std::string& mime_type, unsigned side, std::chrono::milliseconds limit) {
  auto entry = thumbnailers::find_entry(options_.thumbnailer_folders, mime_type);
  if (!entry) {
    LOG_DEBUG(kThumbnailRenderLog, "quicklook.thumbnail no thumbnailer for {}", mime_type);
    return std::unexpected(ThumbnailFailure::NoPreview);
  }
  auto made = make_private_folder(file.parent_path(), "poster-");
  if (!made) return std::unexpected(ThumbnailFailure::NoPreview);
  // Held from here on, so every return below removes the folder. The final draw finishes reading
  // the poster before the destructor runs.
  const PosterFolder folder{std::move(*made)};
  const auto output = folder.path / "poster.png";
  const auto started = std::chrono::steady_clock::now();
  child::Limits limits;
  limits.timeout = limit;
  limits.memory_bytes = options_.memory_bytes;
  limits.cpu_seconds = options_.cpu_seconds;
  limits.max_output = std::size_t{1} << 20;  // its standard output is not used
  limits.file_bytes = kMaxPosterBytes;
  auto ran = child::run(entry->program, thumbnailers::expand(*entry, file, output, side), {}, limits);
  if (ran.end == child::Outcome::End::TimedOut) {
    LOG_WARN(kThumbnailRenderLog, "thumbnailer {} killed after {} ms", entry->program.filename().string(),
             limit.count());
    return std::unexpected(ThumbnailFailure::TimedOut);
  }
  std::error_code ec;
  // Exit status 0 is not enough: a thumbnailer may end well without having written the file.
  if (!ran.exited_with(0) || !std::filesystem::is_regular_file(output, ec)) {
    LOG_DEBUG(kThumbnailRenderLog, "quicklook.thumbnail thumbnailer {} gave no picture for {}",
              entry->program.filename().string(), mime_type);
    return std::unexpected(ThumbnailFailure::NoPreview);
  }
  // Its picture is drawn again by our own child: whatever the thumbnailer
  // wrote, the answer is a PNG that fits the side.
  const auto left = limit - std::chrono::milliseconds(ms_since(started));
  if (left <= std::chrono::milliseconds(0)) return std::unexpected(ThumbnailFailure::TimedOut);
  // The poster is always a picture for the plain helper, and draw has no fallback of its own, so
  // this cannot lead back to a desktop thumbnailer.
  return draw(options_.helper, output, side, left);
}

}  // namespace tervo::platform::thumbnail
