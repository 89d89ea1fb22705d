#include "core/src/capture/change_reader.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "core/src/capture/object_text.h"
#include "core/src/util/utf8.h"
#include "platform/common/file_url.h"

namespace tervo::change_reader {

namespace {

// The bundle's lines are logged under the clipboard's target.
constexpr std::string_view kChangeReaderLog = "tervo_lib::clipboard";

using clipboard::is_generic;
using clipboard::is_generic_raster;
using platform::Flavour;

bool has(std::span<const std::string> types, std::string_view type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}
bool text_available(std::span<const std::string> types) { return has(types, platform::kTypeString); }
// Any raster image type: the reader takes PNG first, else whatever image
// the platform makes of the content (TIFF, JPEG...), so a copy that offers
// only a JPEG is an image too.
bool image_available(std::span<const std::string> types) {
  return std::any_of(types.begin(), types.end(), [](const std::string& t) { return is_generic_raster(t); });
}
bool files_available(std::span<const std::string> types) { return has(types, platform::kTypeFileUrl); }

// The file paths of the pasteboard's file URLs, in order.
std::vector<std::string> file_paths(platform::Pasteboard& pasteboard) {
  std::vector<std::string> paths;
  auto urls = pasteboard.read_urls();
  if (!urls) return paths;
  paths.reserve(urls->size());
  for (auto& url : *urls) {
    if (!url.is_file_url) continue;
    if (url.path) {
      paths.push_back(std::move(*url.path));
    } else if (url.absolute_string) {
      paths.push_back(platform::file_url_path(*url.absolute_string).value_or(std::string()));
    } else {
      paths.emplace_back();
    }
  }
  return paths;
}

// A text flavour as it is stored: ill-formed UTF-8 sequences and NUL
// characters become U+FFFD (a NUL would end the text for every C reader).
std::optional<std::string> read_string(platform::Pasteboard& pasteboard, std::string_view type) {
  auto text = pasteboard.string_for_type(type);
  if (!text) return std::nullopt;
  if (utf8::is_valid(*text) && text->find('\0') == std::string::npos) return text;
  LOG_INFO(kChangeReaderLog, "capture.text.repaired uti={} bytes={}", type, text->size());
  std::string repaired = utf8::lossy(*text);
  std::string out;
  out.reserve(repaired.size());
  for (const char c : repaired) {
    if (c == '\0')
      out += "\xEF\xBF\xBD";
    else
      out.push_back(c);
  }
  return out;
}

// The text with its alternatives; none when the text is missing or empty.
std::optional<clipboard::TextCapture> read_text(platform::Pasteboard& pasteboard) {
  auto text = read_string(pasteboard, platform::kTypeString);
  if (!text || text->empty()) return std::nullopt;
  clipboard::TextCapture capture{std::move(*text), std::nullopt, std::nullopt};
  if (auto html = read_string(pasteboard, platform::kTypeHtml); html && !html->empty()) capture.html = std::move(*html);
  if (auto rtf = read_string(pasteboard, platform::kTypeRtf); rtf && !rtf->empty()) capture.rtf = std::move(*rtf);
  return capture;
}

clipboard::ImageCapture image_capture(clipboard::ClipboardImage image, std::optional<std::string> source_path) {
  return clipboard::ImageCapture{std::move(image.bytes), std::move(image.mime), image.width, image.height,
                                 std::move(source_path)};
}

// An image (its decoding left for later when the reader can split it), else
// text.
ChangeContent read_plain(platform::Pasteboard& pasteboard, clipboard::ClipboardReader& reader,
                         std::span<const std::string> types) {
  if (image_available(types)) {
    if (auto bytes = reader.image_bytes()) {
      CopiedImage image{std::move(*bytes), std::nullopt};
      // What the change gives when the image does not decode.
      if (text_available(types)) image.instead = read_text(pasteboard);
      return ChangeContent{std::nullopt, std::move(image)};
    }
    if (auto image = reader.read_image()) return ChangeContent{image_capture(std::move(*image), std::nullopt)};
  }
  if (text_available(types)) {
    if (auto text = read_text(pasteboard)) return ChangeContent{std::move(*text)};
  }
  return {};
}

// A type name a bundle may keep: non-empty, holding a dot, made of ASCII
// letters, digits, "-" and "." only.
bool well_formed_uti(std::string_view uti) {
  if (uti.empty() || uti.find('.') == std::string_view::npos) return false;
  return std::all_of(uti.begin(), uti.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

}  // namespace

std::optional<clipboard::ClipboardCapture> read_change(platform::Pasteboard& pasteboard,
                                                       clipboard::ClipboardReader& reader,
                                                       const PdfRenderer& render_pdf,
                                                       std::span<const std::string> types) {
  ChangeContent content = read_content(pasteboard, reader, render_pdf, types);
  if (content.image) return finish_image(std::move(*content.image), reader, render_pdf);
  if (auto* object = content.capture ? std::get_if<clipboard::ObjectCapture>(&*content.capture) : nullptr) {
    if (content.preview)
      finish_preview(*object, std::move(*content.preview), reader, render_pdf);
    else if (content.pdf_preview)
      render_pdf_preview(*object, render_pdf);
  }
  return std::move(content.capture);
}

std::optional<clipboard::ClipboardCapture> finish_image(CopiedImage image, clipboard::ClipboardReader& reader,
                                                        const PdfRenderer& render_pdf) {
  if (image.pdf) {
    if (auto page = render_pdf ? render_pdf(image.bytes) : std::nullopt)
      return image_capture(std::move(*page), std::nullopt);
    if (image.instead) return std::move(*image.instead);
    return std::nullopt;
  }
  auto decoded = reader.decode_image(image.bytes);
  if (!decoded) {
    if (image.instead) return std::move(*image.instead);
    return std::nullopt;
  }
  if (auto* png = std::get_if<clipboard::ClipboardImage>(&*decoded))
    return image_capture(std::move(*png), std::nullopt);
  return clipboard::oversized_capture(std::get<clipboard::OversizedImage>(std::move(*decoded)));
}

ChangeContent read_content(platform::Pasteboard& pasteboard, clipboard::ClipboardReader& reader,
                           const PdfRenderer& render_pdf, std::span<const std::string> types) {
  if (files_available(types)) {
    auto paths = file_paths(pasteboard);
    if (paths.size() == 1) {
      if (auto picture = reader.read_files_picture(types))
        return ChangeContent{image_capture(std::move(*picture), std::move(paths.front()))};
    }
    if (!paths.empty()) return ChangeContent{clipboard::FilesCapture{std::move(paths)}};
  }

  if (std::all_of(types.begin(), types.end(), [](const std::string& t) { return is_generic(t); }))
    return read_plain(pasteboard, reader, types);

  // Rich reading: plain text wins over an application's private flavours.
  if (text_available(types)) {
    if (auto text = read_text(pasteboard)) return ChangeContent{std::move(*text)};
  }
  std::optional<clipboard::ClipboardImage> preview;
  // The preview's bytes, when the reader can leave their decoding for later.
  std::optional<platform::Bytes> preview_bytes;
  if (std::any_of(types.begin(), types.end(), [](const std::string& t) { return is_generic_raster(t); })) {
    preview_bytes = reader.image_bytes();
    if (!preview_bytes) preview = reader.read_image();
  }
  // Else the preview is the PDF's first page. The PDF is read once, here,
  // and the bundle keeps these bytes; the page is drawn once every read of
  // the change is done.
  const bool pdf_page = !preview && !preview_bytes && has(types, platform::kTypePdf) && render_pdf;
  std::optional<platform::Bytes> pdf;
  if (pdf_page) pdf = pasteboard.data_for_type(platform::kTypePdf);
  auto flavours = collect_bundle(pasteboard, types, pdf_page ? &pdf : nullptr);
  if (std::all_of(flavours.begin(), flavours.end(), [](const Flavour& f) { return is_generic(f.type); })) {
    // Whether this is an image depends on the preview: decoded now.
    if (preview_bytes) {
      clipboard::ObjectCapture none;
      finish_preview(none, std::move(*preview_bytes), reader, render_pdf);
      if (none.preview) preview = std::move(none.preview);
    }
    if (preview) return ChangeContent{image_capture(std::move(*preview), std::nullopt)};
    // The PDF's page is the image; the plain reading would find nothing
    // that the rich one has not already tried.
    if (pdf && !pdf->empty()) return ChangeContent{std::nullopt, CopiedImage{std::move(*pdf), std::nullopt, true}};
    return read_plain(pasteboard, reader, types);
  }
  clipboard::ObjectCapture object;
  object.text = object_text::object_text(flavours);
  object.label = bundle_label(flavours);
  object.flavours = std::move(flavours);
  object.preview = std::move(preview);
  ChangeContent content{std::move(object)};
  content.preview = std::move(preview_bytes);
  content.pdf_preview = pdf_page;
  return content;
}

void finish_preview(clipboard::ObjectCapture& object, platform::Bytes bytes, clipboard::ClipboardReader& reader,
                    const PdfRenderer& render_pdf) {
  if (auto decoded = reader.decode_image(bytes)) {
    if (auto* png = std::get_if<clipboard::ClipboardImage>(&*decoded)) {
      object.preview = std::move(*png);
    } else {
      const auto& big = std::get<clipboard::OversizedImage>(*decoded);
      object.preview = clipboard::placeholder_preview(big.width, big.height);
    }
    return;
  }
  // No image from the raster flavours: the first page of a PDF among the
  // flavours kept.
  render_pdf_preview(object, render_pdf);
}

void render_pdf_preview(clipboard::ObjectCapture& object, const PdfRenderer& render_pdf) {
  if (!render_pdf) return;
  auto pdf = std::find_if(object.flavours.begin(), object.flavours.end(),
                          [](const Flavour& f) { return f.type == platform::kTypePdf; });
  if (pdf != object.flavours.end()) object.preview = render_pdf(pdf->data);
}

// ---- Flavour bundles ----

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::vector<Flavour> collect_bundle(platform::Pasteboard& pasteboard, std::span<const std::string> types,
                                    std::optional<platform::Bytes>* pdf) {
  // The PDF's bytes go back to `pdf` whenever they are not kept.
  const auto lent = [&](std::string_view type) { return pdf != nullptr && type == platform::kTypePdf; };
  const auto give_back = [&](std::string_view type, std::optional<platform::Bytes>& data) {
    if (lent(type)) *pdf = std::move(data);
  };
  const auto abandon = [&](std::vector<Flavour>& kept) {
    for (auto& f : kept)
      if (lent(f.type)) *pdf = std::move(f.data);
    return std::vector<Flavour>{};
  };

  // Hashes of the raster flavours: the same image under a private type is
  // not kept (the preview carries it).
  std::vector<std::uint64_t> seen;
  for (const auto& type : types) {
    if (!is_generic_raster(type)) continue;
    auto data = pasteboard.data_for_type(type);
    if (data && !data->empty()) seen.push_back(fnv1a(*data));
  }

  std::vector<Flavour> kept;
  std::uint64_t total = 0;
  for (const auto& type : types) {
    if (is_generic_raster(type) || type == platform::kTypeFileUrl) continue;
    if (!well_formed_uti(type)) continue;
    if (type.size() > kMaxUtiBytes) {
      LOG_INFO(kChangeReaderLog, "capture.bundle.uti-too-long bytes={} cap={}", type.size(), kMaxUtiBytes);
      return abandon(kept);
    }
    auto data = lent(type) ? std::exchange(*pdf, std::nullopt) : pasteboard.data_for_type(type);
    if (!data) {
      LOG_DEBUG(kChangeReaderLog, "capture.bundle.flavor-unreadable uti={}", log::quote_value(type));
      continue;
    }
    if (data->size() > kMaxFlavourBytes) {
      LOG_INFO(kChangeReaderLog, "capture.bundle.flavor-over-cap uti={} bytes={} cap={}", log::quote_value(type),
               data->size(), kMaxFlavourBytes);
      give_back(type, data);
      return abandon(kept);
    }
    if (!data->empty()) {
      const std::uint64_t h = fnv1a(*data);
      if (std::find(seen.begin(), seen.end(), h) != seen.end()) {
        give_back(type, data);
        continue;
      }
      seen.push_back(h);
    }
    total += data->size();
    if (total > kMaxBundleBytes) {
      LOG_INFO(kChangeReaderLog, "capture.bundle.over-cap bytes={} cap={} flavors={}", total, kMaxBundleBytes,
               kept.size() + 1);
      give_back(type, data);
      return abandon(kept);
    }
    kept.push_back({type, std::move(*data)});
  }
  return kept;
}

std::optional<std::string> bundle_label(std::span<const Flavour> flavours) {
  auto first = std::find_if(flavours.begin(), flavours.end(), [](const Flavour& f) { return !is_generic(f.type); });
  if (first == flavours.end()) return std::nullopt;
  const bool alone =
      std::none_of(std::next(first), flavours.end(), [](const Flavour& f) { return !is_generic(f.type); });
  if (alone && first->type == clipboard::kPdfLabel) return std::string(clipboard::kPdfLabel);
  return std::nullopt;
}

}  // namespace tervo::change_reader
