// The first page of a copied PDF as a PNG preview, rendered by the child
// program tervo-pdf-page (argv only, no shell) under memory, CPU and time
// limits: a hostile or broken document costs at most a warning.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>

#include "platform/include/image.h"
#include "platform/include/pdf_renderer.h"

namespace tervo::platform::pdf {

struct RenderOptions {
  std::filesystem::path helper;                         // the tervo-pdf-page program
  std::chrono::milliseconds timeout{10000};             // wall-clock deadline; the child is killed after it
  std::uint64_t memory_bytes = std::uint64_t{1} << 30;  // address-space limit of the child
  unsigned cpu_seconds = 10;
};

// The helper beside the running program, else the one of the build tree.
std::filesystem::path default_helper();

// None when the document gives no page, or when the child failed, was killed
// at its deadline or answered malformed output (those three are logged).
std::optional<Image> render_first_page(std::span<const std::uint8_t> pdf, const RenderOptions& options);

// The renderer of the platform's services: render_first_page() with fixed
// options.
class HelperPdfRenderer final : public PdfRenderer {
 public:
  explicit HelperPdfRenderer(RenderOptions options) : options_(std::move(options)) {}
  std::optional<Image> render_first_page(std::span<const std::uint8_t> pdf) override;

 private:
  const RenderOptions options_;
};

}  // namespace tervo::platform::pdf
