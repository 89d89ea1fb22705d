// Reading one pasteboard change: deciding what it is (copied files, text
// with its HTML and RTF alternatives, an image, or a bundle of the other
// flavours with an optional preview) and building its hand-over record. It
// only reads the pasteboard; suppression, privacy and storage come after it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/capture/clipboard.h"
#include "platform/include/pasteboard.h"

namespace tervo::change_reader {

// Renders the first page of a PDF as a PNG preview; none on any failure.
using PdfRenderer = std::function<std::optional<clipboard::ClipboardImage>(std::span<const std::uint8_t> pdf)>;

// The capture of the current content, whose type list is `types`; none when
// nothing readable was found. In order: copied files (the picture of one
// copied file is an image of it); when every type is generic, an image, else
// text; otherwise text when there is any, else a bundle of the flavours with
// a preview from a raster flavour or the PDF's first page (an empty
// `render_pdf` gives a PDF no preview), falling back to the image or the text
// when the bundle keeps no specific flavour.
std::optional<clipboard::ClipboardCapture> read_change(platform::Pasteboard& pasteboard,
                                                       clipboard::ClipboardReader& reader,
                                                       const PdfRenderer& render_pdf,
                                                       std::span<const std::string> types);

// read_change() in two steps, so that decoding a copied image or drawing a
// PDF's first page (either may take seconds) never keeps the pasteboard's
// reader: read_content() reads the pasteboard, each flavour once, and leaves
// an image copy undecoded when the reader can split it and a PDF's page
// undrawn; finish_image() and finish_preview() do that work later, away
// from the pasteboard, so the time it takes never counts against the
// owner's answers.
struct CopiedImage {
  platform::Bytes bytes;                          // as copied
  std::optional<clipboard::TextCapture> instead;  // the change's text, for an image that does not decode
  bool pdf = false;                               // the bytes are a PDF: the image is its first page
};
struct ChangeContent {
  std::optional<clipboard::ClipboardCapture> capture{};  // what was read; none when nothing readable
  std::optional<CopiedImage> image{};                    // or an image still to decode (or a page to render)
  std::optional<platform::Bytes> preview{};              // the object capture's preview, still to decode
  // The object capture's preview is the first page of the PDF it keeps,
  // still to render.
  bool pdf_preview = false;
};
ChangeContent read_content(platform::Pasteboard& pasteboard, clipboard::ClipboardReader& reader,
                           const PdfRenderer& render_pdf, std::span<const std::string> types);
// The image as a PNG capture (a PDF's first page through `render_pdf`); an
// image too large to decode as an object of its copied bytes with a
// placeholder preview; the text instead when it does not decode or draw;
// else none.
std::optional<clipboard::ClipboardCapture> finish_image(CopiedImage image, clipboard::ClipboardReader& reader,
                                                        const PdfRenderer& render_pdf);
// Gives an object capture its preview from the raster bytes read: a PNG of
// them, the placeholder for an image too large to decode, else the first
// page of a PDF flavour it keeps (through `render_pdf`), else none.
void finish_preview(clipboard::ObjectCapture& object, platform::Bytes bytes, clipboard::ClipboardReader& reader,
                    const PdfRenderer& render_pdf);
// Gives an object capture the first page of the PDF flavour it keeps as its
// preview; none when it keeps none or the page does not draw.
void render_pdf_preview(clipboard::ObjectCapture& object, const PdfRenderer& render_pdf);

// ---- Flavour bundles ----

inline constexpr std::size_t kMaxUtiBytes = 1024;
inline constexpr std::uint64_t kMaxFlavourBytes = 16777216;
inline constexpr std::uint64_t kMaxBundleBytes = 33554432;

// The 64-bit FNV-1a hash of the bytes.
std::uint64_t fnv1a(std::span<const std::uint8_t> bytes);

// The flavours of a change that a bundle keeps, in the order of the type
// list: no raster image types, no file URLs, only well-formed type names, no
// content duplicates. Empty when there is nothing to keep or when a cap
// abandoned the bundle (logged).
// `pdf`, when given, is what the read of the PDF flavour gave already (none:
// it failed): the bundle takes those bytes instead of asking the owner again,
// and leaves them in `pdf` whenever it does not keep them.
std::vector<platform::Flavour> collect_bundle(platform::Pasteboard& pasteboard, std::span<const std::string> types,
                                              std::optional<platform::Bytes>* pdf = nullptr);

// "com.adobe.pdf" when the only non-generic kept flavour is a PDF.
std::optional<std::string> bundle_label(std::span<const platform::Flavour> flavours);

}  // namespace tervo::change_reader
