// The program's two doors to the pasteboard: the reader that turns image
// flavours into the one stored image form (PNG with its pixel size), and the
// writer through which the program puts content back. Also the hand-over
// record of one change and the generic-type tests.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/capture/image_codec.h"
#include "platform/include/image.h"
#include "platform/include/pasteboard.h"

namespace tervo::clipboard {

using platform::Bytes;
using platform::Flavour;

// An image as the reader delivers it: a PNG file and its pixel size.
using ClipboardImage = platform::Image;

// Text with its alternatives; each alternative absent when missing or empty.
struct TextCapture {
  std::string text;
  std::optional<std::string> html;
  std::optional<std::string> rtf;
  friend bool operator==(const TextCapture&, const TextCapture&) = default;
};
struct ImageCapture {
  Bytes bytes;
  std::string mime;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> source_path;  // the one copied file this is the picture of
  friend bool operator==(const ImageCapture&, const ImageCapture&) = default;
};
struct FilesCapture {
  std::vector<std::string> paths;  // pasteboard order, at least one
  friend bool operator==(const FilesCapture&, const FilesCapture&) = default;
};
// The text a bundle carries and the type it came from.
struct ObjectText {
  std::string text;
  std::string uti;
  friend bool operator==(const ObjectText&, const ObjectText&) = default;
};
struct ObjectCapture {
  std::vector<Flavour> flavours;
  std::optional<ClipboardImage> preview;
  std::optional<ObjectText> text;
  std::optional<std::string> label;  // "com.adobe.pdf" or absent
  friend bool operator==(const ObjectCapture&, const ObjectCapture&) = default;
};

// An image as copied, before it is decoded: a decoded image as PNG, or one
// too large to decode kept as it came.
struct OversizedImage {
  Bytes bytes;       // as copied
  std::string type;  // its pasteboard type ("public.png", "public.jpeg", "public.tiff")
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using DecodedImage = std::variant<ClipboardImage, OversizedImage>;

// One pasteboard change as the watcher hands it to the capture service.
using ClipboardCapture = std::variant<TextCapture, ImageCapture, FilesCapture, ObjectCapture>;

// The label of a bundle that is a PDF alone.
inline constexpr std::string_view kPdfLabel = "com.adobe.pdf";

// Types that any application may put on the pasteboard beside its own.
bool is_generic(std::string_view type);
// The six raster image types.
bool is_generic_raster(std::string_view type);

// A decoded image as a PNG record; none when encoding fails.
std::optional<ClipboardImage> encoded(const image_codec::DecodedImage& image);

// The stand-in preview of an image too large to decode: a plain PNG of the
// image's proportions, at most kPlaceholderSide pixels on its longer side.
inline constexpr std::uint32_t kPlaceholderSide = 256;
std::optional<ClipboardImage> placeholder_preview(std::uint32_t width, std::uint32_t height);

// An image too large to decode as it is kept: an object holding the copied
// bytes under their own type, with the placeholder as its preview.
ObjectCapture oversized_capture(OversizedImage image);

class ClipboardReader {
 public:
  virtual ~ClipboardReader() = default;
  // The image on the pasteboard, as PNG.
  virtual std::optional<ClipboardImage> read_image() = 0;
  // The picture that accompanies one copied file, as PNG.
  virtual std::optional<ClipboardImage> read_files_picture(std::span<const std::string> types) = 0;

  // read_image() in two steps, so that the slow one can run away from the
  // pasteboard: the bytes read_image() would decode (PNG first, else the
  // platform's image), then their decoding. An image whose header is beyond
  // the decoding limit is not decoded: it comes back as it was copied. A
  // reader that cannot split gives no bytes (read_image() is used then).
  virtual std::optional<Bytes> image_bytes() { return std::nullopt; }
  virtual std::optional<DecodedImage> decode_image(std::span<const std::uint8_t> bytes);
};

class SystemClipboardReader final : public ClipboardReader {
 public:
  // Images are decoded by `images`; without one, in the program.
  explicit SystemClipboardReader(std::shared_ptr<platform::Pasteboard> pasteboard,
                                 std::shared_ptr<platform::ImageDecoder> images = nullptr)
      : pasteboard_(std::move(pasteboard)), images_(std::move(images)) {}
  std::optional<ClipboardImage> read_image() override;
  std::optional<ClipboardImage> read_files_picture(std::span<const std::string> types) override;
  std::optional<Bytes> image_bytes() override;
  std::optional<DecodedImage> decode_image(std::span<const std::uint8_t> bytes) override;

 private:
  std::optional<ClipboardImage> decode_encoded(std::span<const std::uint8_t> bytes);
  std::shared_ptr<platform::Pasteboard> pasteboard_;
  std::shared_ptr<platform::ImageDecoder> images_;
};

// Every write replaces the pasteboard's contents; failures are error texts.
class ClipboardWriter {
 public:
  virtual ~ClipboardWriter() = default;
  virtual std::expected<void, std::string> write_text(std::string_view text, const std::optional<std::string>& html,
                                                      const std::optional<std::string>& rtf) = 0;
  // Encoded bytes of any format the codecs recognise; the pasteboard gets PNG.
  virtual std::expected<void, std::string> write_image(std::span<const std::uint8_t> bytes) = 0;
  virtual std::expected<void, std::string> write_files(std::span<const std::string> paths) = 0;
  virtual std::expected<void, std::string> write_bundle(std::span<const Flavour> flavours) = 0;
};

class SystemClipboardWriter final : public ClipboardWriter {
 public:
  // Images are decoded by `images`; without one, in the program.
  explicit SystemClipboardWriter(std::shared_ptr<platform::Pasteboard> pasteboard,
                                 std::shared_ptr<platform::ImageDecoder> images = nullptr)
      : pasteboard_(std::move(pasteboard)), images_(std::move(images)) {}
  std::expected<void, std::string> write_text(std::string_view text, const std::optional<std::string>& html,
                                              const std::optional<std::string>& rtf) override;
  std::expected<void, std::string> write_image(std::span<const std::uint8_t> bytes) override;
  std::expected<void, std::string> write_files(std::span<const std::string> paths) override;
  std::expected<void, std::string> write_bundle(std::span<const Flavour> flavours) override;

 private:
  std::shared_ptr<platform::Pasteboard> pasteboard_;
  std::shared_ptr<platform::ImageDecoder> images_;
};

// Installed when the pasteboard cannot be opened: every write is refused.
class UnavailableClipboardWriter final : public ClipboardWriter {
 public:
  std::expected<void, std::string> write_text(std::string_view, const std::optional<std::string>&,
                                              const std::optional<std::string>&) override;
  std::expected<void, std::string> write_image(std::span<const std::uint8_t>) override;
  std::expected<void, std::string> write_files(std::span<const std::string>) override;
  std::expected<void, std::string> write_bundle(std::span<const Flavour>) override;
};

}  // namespace tervo::clipboard
