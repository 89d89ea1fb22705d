/*
 * Sorts pasteboard types into generic and specific ones, turns copied images into PNG records, and
 * writes content back. Reading takes bytes from the pasteboard, checks the size in the image
 * header where a size limit applies, then decodes and encodes again as PNG; failures end as an
 * empty optional. Writing builds or checks its input, clears the pasteboard and then writes, and
 * failures come back as error texts. Reader and writer each share ownership of a pasteboard and an
 * optional image decoder, and without that decoder the program's own codecs do the work.
 */
#include "core/src/capture/clipboard.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "base/log.h"
#include "platform/common/png_encode.h"

namespace tervo::clipboard {

namespace {

constexpr std::string_view kClipboardLog = "tervo_lib::clipboard";

// Compared whole and case-sensitively. "com.adobe.pdf" is not listed and matches no prefix or
// suffix below either, so a PDF counts as a specific flavour, which a bundle can be labelled by.
constexpr std::array<std::string_view, 20> kGenericExact = {
    "public.rtf",
    "public.png",
    "public.gif",
    "public.url",
    "public.text",
    "public.html",
    "public.tiff",
    "public.jpeg",
    "public.heic",
    "public.heif",
    "com.apple.rtfd",
    "public.file-url",
    "public.url-name",
    "public.plain-text",
    "com.apple.flat-rtfd",
    "com.apple.webarchive",
    "public.utf8-plain-text",
    "public.utf16-plain-text",
    "public.utf16-external-plain-text",
    "public.utf8-tab-separated-values-text",
};
// The trailing dot or dash is part of the match: "org.chromium.x" is generic, "org.chromium" alone
// is not.
constexpr std::array<std::string_view, 4> kGenericPrefixes = {
    "org.nspasteboard.",
    "com.apple.pasteboard.promised-",
    "org.chromium.",
    "com.apple.WebKit.",
};
// The leading space matters: "Apple HTML pasteboard type" matches, a bare "pasteboard type" does
// not.
constexpr std::string_view kGenericSuffix = " pasteboard type";
// Each of these also stands in kGenericExact, so a raster type is a generic type too; a new entry
// belongs in both lists to keep that true.
constexpr std::array<std::string_view, 6> kGenericRaster = {
    "public.png", "public.gif", "public.tiff", "public.jpeg", "public.heic", "public.heif",
};

bool contains(std::span<const std::string> types, std::string_view type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// Copies by length, so embedded NULs survive and no terminator is added.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Decodes with the decoder, else the codecs in the program.
std::expected<image_codec::DecodedImage, std::string> decode_with(platform::ImageDecoder* images,
                                                                  std::span<const std::uint8_t> bytes) {
  return images != nullptr ? images->decode(bytes) : image_codec::decode(bytes);
}

std::string_view raster_type(image_codec::Format format) {
  switch (format) {
    case image_codec::Format::Png:
      return platform::kTypePng;
    case image_codec::Format::Jpeg:
      return platform::kTypeJpeg;
    case image_codec::Format::Tiff:
      return platform::kTypeTiff;
  }
  // Reached only by a value outside the three cases; it keeps every path returning a type.
  return platform::kTypePng;
}

}  // namespace

// Scales the longer side to exactly 256 pixels, up as well as down: 4000x1000 gives a scale of
// 0.064 and a 256x64 picture.
std::optional<ClipboardImage> placeholder_preview(std::uint32_t width, std::uint32_t height) {
  // Avoids dividing by zero. One zero side resets both, so 0x500 gives a 256x256 square.
  if (width == 0 || height == 0) width = height = 1;
  const double scale = static_cast<double>(kPlaceholderSide) / std::max(width, height);
  const auto side = [&](std::uint32_t v) {
    // Adding 0.5 rounds to the nearest pixel, and the lower bound keeps very thin images drawable:
    // for 10000x10 the short side comes to 0.756, is cut to 0 and raised to 1.
    return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(v * scale + 0.5), 1, kPlaceholderSide);
  };
  const std::uint32_t w = side(width), h = side(height);
  // A light grey field with a darker frame.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // The frame is two pixels wide. Adding 2 on the left instead of subtracting it from w or h
      // avoids unsigned wrap-around when a side is 1.
      const bool frame = x < 2 || y < 2 || x + 2 >= w || y + 2 >= h;
      const std::uint8_t v = frame ? 0x9a : 0xd8;
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 0xff;
    }
  }
  auto png = platform::encode_png(rgba, w, h);
  if (!png) return std::nullopt;
  return ClipboardImage{std::move(*png), "image/png", w, h};
}

// Text and label stay absent. If the placeholder cannot be encoded the preview is none, but the
// copied bytes are still kept.
ObjectCapture oversized_capture(OversizedImage image) {
  ObjectCapture object;
  object.preview = placeholder_preview(image.width, image.height);
  object.flavours.push_back({std::move(image.type), std::move(image.bytes)});
  return object;
}

bool is_generic(std::string_view type) {
  if (std::find(kGenericExact.begin(), kGenericExact.end(), type) != kGenericExact.end()) return true;
  for (std::string_view prefix : kGenericPrefixes)
    if (type.starts_with(prefix)) return true;
  return type.ends_with(kGenericSuffix);
}

bool is_generic_raster(std::string_view type) {
  return std::find(kGenericRaster.begin(), kGenericRaster.end(), type) != kGenericRaster.end();
}

std::optional<ClipboardImage> encoded(const image_codec::DecodedImage& image) {
  auto png = platform::encode_png(image.rgba, image.width, image.height);
  if (!png) return std::nullopt;
  // The size is read back from the encoded PNG, so the record matches its own bytes; this has to
  // happen before the bytes are moved out below.
  auto [width, height] = image_codec::png_dimensions(*png);
  return ClipboardImage{std::move(*png), "image/png", width, height};
}

// ---- Reader ----

// Decodes and re-encodes as PNG; none on any failure.
std::optional<ClipboardImage> SystemClipboardReader::decode_encoded(std::span<const std::uint8_t> bytes) {
  auto image = decode_with(images_.get(), bytes);
  // The decoder's error text is dropped here; callers only learn that there is no image.
  if (!image) return std::nullopt;
  return encoded(*image);
}

std::optional<ClipboardImage> SystemClipboardReader::read_image() {
  // A PNG that fails to decode does not fall back to the platform's image.
  if (auto png = pasteboard_->data_for_type(platform::kTypePng)) return decode_encoded(*png);
  if (auto native = pasteboard_->native_image()) return decode_encoded(*native);
  return std::nullopt;
}

// Follows the same order of preference as read_image(), so both ways of reading pick the same
// source; change them together.
std::optional<Bytes> SystemClipboardReader::image_bytes() {
  if (auto png = pasteboard_->data_for_type(platform::kTypePng)) return png;
  return pasteboard_->native_image();
}

std::optional<DecodedImage> ClipboardReader::decode_image(std::span<const std::uint8_t> bytes) {
  (void)bytes;
  // Pairs with the default image_bytes(), which gives no bytes: a reader that cannot split its
  // work overrides neither.
  return std::nullopt;
}

// Touches only the bytes passed in and the decoder, not the pasteboard, so it can run after the
// pasteboard read is over. An unreadable header is not a refusal: the bytes still go to the
// decoder, which has the last word.
std::optional<DecodedImage> SystemClipboardReader::decode_image(std::span<const std::uint8_t> bytes) {
  // Beyond the decoding limit: kept as copied, told by its header alone.
  if (auto header = image_codec::read_header(bytes);
      header && !image_codec::within_limit(header->width, header->height)) {
    LOG_INFO(kClipboardLog, "capture.image.over-decode-cap width={} height={} bytes={} cap={}", header->width,
             header->height, bytes.size(), image_codec::kAllocationLimit);
    // The span does not own its bytes, so the result takes a copy that can outlive the caller's
    // buffer.
    return OversizedImage{Bytes(bytes.begin(), bytes.end()), std::string(raster_type(header->format)), header->width,
                          header->height};
  }
  if (auto image = decode_encoded(bytes)) return std::move(*image);
  return std::nullopt;
}

// Unlike decode_image(), an image beyond the limit is refused rather than kept as copied, and so
// is one whose header cannot be read.
std::optional<ClipboardImage> SystemClipboardReader::read_files_picture(std::span<const std::string> types) {
  if (types.empty()) return std::nullopt;
  // The file's icon, not a picture of it.
  if (contains(types, "com.apple.icns")) return std::nullopt;
  std::optional<Bytes> bytes;
  if (contains(types, platform::kTypePng)) bytes = pasteboard_->data_for_type(platform::kTypePng);
  // JPEG is asked for when PNG is not listed or its read gave nothing. A PNG that was read but
  // does not decode ends in none, without trying the JPEG.
  if (!bytes && contains(types, platform::kTypeJpeg)) bytes = pasteboard_->data_for_type(platform::kTypeJpeg);
  if (!bytes) return std::nullopt;
  // The size test runs on the header alone, before anything is decoded.
  auto header = image_codec::read_header(*bytes);
  if (!header) return std::nullopt;
  if (!image_codec::within_limit(header->width, header->height)) {
    LOG_WARN(kClipboardLog, "capture.picture.refused width={} height={} cap={}", header->width, header->height,
             image_codec::kAllocationLimit);
    return std::nullopt;
  }
  return decode_encoded(*bytes);
}

// ---- Writers ----

std::expected<void, std::string> SystemClipboardWriter::write_text(std::string_view text,
                                                                   const std::optional<std::string>& html,
                                                                   const std::optional<std::string>& rtf) {
  // One item carries all the alternatives, so the pasting application can choose the richest
  // flavour it understands.
  std::vector<Flavour> item;
  item.push_back({std::string(platform::kTypeString), bytes_of(text)});
  if (html) item.push_back({std::string(platform::kTypeHtml), bytes_of(*html)});
  if (rtf) item.push_back({std::string(platform::kTypeRtf), bytes_of(*rtf)});
  pasteboard_->clear();
  if (!pasteboard_->write_item(item)) return std::unexpected("writeObjects failed");
  return {};
}

std::expected<void, std::string> SystemClipboardWriter::write_image(std::span<const std::uint8_t> bytes) {
  // Decoding and encoding both come before clear(), so an image that fails either leaves the
  // pasteboard's current contents in place.
  auto image = decode_with(images_.get(), bytes);
  if (!image) return std::unexpected(image.error());
  auto png = platform::encode_png(image->rgba, image->width, image->height);
  if (!png) return std::unexpected("png encoding failed");
  const Flavour item[] = {{std::string(platform::kTypePng), std::move(*png)}};
  pasteboard_->clear();
  if (!pasteboard_->write_item(item)) return std::unexpected("writeObjects failed");
  return {};
}

std::expected<void, std::string> SystemClipboardWriter::write_files(std::span<const std::string> paths) {
  if (paths.empty()) return std::unexpected("file list is empty");
  pasteboard_->clear();
  std::vector<std::string> existing;
  for (const auto& path : paths) {
    // No file's path holds a NUL: the system would look up only the part
    // before it.
    std::error_code ec;
    // The error_code overload reports a failed lookup as false instead of throwing, so such a path
    // is skipped like a missing one. Order is kept, and with one of three paths missing the other
    // two are written and the call succeeds.
    if (path.find('\0') == std::string::npos && std::filesystem::exists(path, ec)) existing.push_back(path);
  }
  if (existing.empty()) return std::unexpected("no valid files");
  if (!pasteboard_->write_file_urls(existing)) return std::unexpected("writeObjects failed for files");
  return {};
}

std::expected<void, std::string> SystemClipboardWriter::write_bundle(std::span<const Flavour> flavours) {
  // Clearing comes after the empty check, so an empty bundle does not wipe the current contents.
  // The flavours are then written as one item, in the order given.
  if (flavours.empty()) return std::unexpected("pboard bundle is empty");
  pasteboard_->clear();
  if (!pasteboard_->write_item(flavours)) return std::unexpected("writeObjects failed");
  return {};
}

namespace {
constexpr const char* kUnavailable = "clipboard writer unavailable";
}

std::expected<void, std::string> UnavailableClipboardWriter::write_text(std::string_view,
                                                                        const std::optional<std::string>&,
                                                                        const std::optional<std::string>&) {
  return std::unexpected(kUnavailable);
}
std::expected<void, std::string> UnavailableClipboardWriter::write_image(std::span<const std::uint8_t>) {
  return std::unexpected(kUnavailable);
}
std::expected<void, std::string> UnavailableClipboardWriter::write_files(std::span<const std::string>) {
  return std::unexpected(kUnavailable);
}
std::expected<void, std::string> UnavailableClipboardWriter::write_bundle(std::span<const Flavour>) {
  return std::unexpected(kUnavailable);
}

}  // namespace tervo::clipboard
