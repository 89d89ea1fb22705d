/*
 * Produces a PNG preview of a PDF's first page using a helper process that does the rendering.
 * render_first_page() runs the helper under the given limits, maps each way it can end to a
 * result, checks the raw pixels it wrote and encodes them as PNG. The class method only supplies
 * its stored options to the free function.
 */
#include "platform/linux/pdf_render.h"

#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "platform/common/png_encode.h"
#include "platform/linux/child_process.h"
#include "platform/linux/pixel_stream.h"

namespace tervo::platform::pdf {

namespace {

constexpr std::string_view kPdfRenderLog = "tervo_lib::pdf_preview";
constexpr std::size_t kHeader = pixel_stream::kHeaderBytes;
// Room for the largest page accepted below: 8 + 2048 * 2048 * 4 = 16777224 bytes. The 2048 here,
// in the size check and in the helper's own side limit must change together.
constexpr std::size_t kMaxOutput = kHeader + std::size_t{2048} * 2048 * 4;

}  // namespace

std::filesystem::path default_helper() {
#ifdef TERVO_PDF_HELPER_PATH
  return child::helper_path("tervo-pdf-page", TERVO_PDF_HELPER_PATH);
#else
  return child::helper_path("tervo-pdf-page", {});
#endif
}

std::optional<Image> render_first_page(std::span<const std::uint8_t> pdf, const RenderOptions& options) {
  if (pdf.empty() || options.helper.empty()) return std::nullopt;
  const child::Outcome ran =
      child::run(options.helper, {}, pdf, {options.timeout, options.memory_bytes, options.cpu_seconds, kMaxOutput});
  using End = child::Outcome::End;
  switch (ran.end) {
    case End::TimedOut:
      LOG_WARN(kPdfRenderLog, "pdf preview renderer killed after {} ms", options.timeout.count());
      return std::nullopt;
    case End::Overflow:
      LOG_WARN(kPdfRenderLog, "pdf preview renderer wrote too much; killed");
      return std::nullopt;
    case End::NotStarted:
      LOG_WARN(kPdfRenderLog, "pdf preview renderer did not start");
      return std::nullopt;
    case End::Signalled:
      LOG_WARN(kPdfRenderLog, "pdf preview renderer ended by signal {}", ran.status);
      return std::nullopt;
    case End::Exited:
      break;
  }
  // An ordinary answer for a locked or pageless document, so it is not logged, unlike the other
  // failures of the helper.
  if (ran.status == 1) return std::nullopt;  // no page image
  if (ran.status != 0) {
    LOG_WARN(kPdfRenderLog, "pdf preview renderer failed with status {}", ran.status);
    return std::nullopt;
  }
  const std::vector<std::uint8_t>& out = ran.output;
  if (out.size() < kHeader) {
    LOG_WARN(kPdfRenderLog, "pdf preview renderer answered no image");
    return std::nullopt;
  }
  const std::uint32_t width = pixel_stream::le32(out.data());
  const std::uint32_t height = pixel_stream::le32(out.data() + 4);
  // The sides are bounded and the length must match exactly, so the encoder gets width * height *
  // 4 bytes: a 100 x 50 page needs 8 + 20000 = 20008 in all.
  if (width == 0 || height == 0 || width > 2048 || height > 2048 ||
      out.size() != kHeader + std::size_t{width} * height * 4) {
    LOG_WARN(kPdfRenderLog, "pdf preview renderer answered a malformed image");
    return std::nullopt;
  }
  // Skips the header, so only pixels are encoded; the span borrows from the helper's output, which
  // lives until the return.
  auto png = encode_png(std::span(out).subspan(kHeader), width, height);
  if (!png) return std::nullopt;
  return Image{std::move(*png), "image/png", width, height};
}

std::optional<Image> HelperPdfRenderer::render_first_page(std::span<const std::uint8_t> bytes) {
  // The pdf:: qualifier is needed: unqualified, the name would find this one-argument member and
  // hide the free function.
  return pdf::render_first_page(bytes, options_);
}

}  // namespace tervo::platform::pdf
