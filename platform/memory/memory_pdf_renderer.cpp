/*
 * Answers each render request with the scripted page, whatever the document holds, and logs the
 * documents under the same mutex.
 */
#include "platform/memory/memory_pdf_renderer.h"

namespace tervo::platform::memory {

void MemoryPdfRenderer::set_page(std::optional<Image> page) {
  std::lock_guard lock(mutex_);
  page_ = std::move(page);
}

std::vector<Bytes> MemoryPdfRenderer::documents() const {
  std::lock_guard lock(mutex_);
  return documents_;
}

std::optional<Image> MemoryPdfRenderer::render_first_page(std::span<const std::uint8_t> pdf) {
  std::lock_guard lock(mutex_);
  // Copied, because a span does not own its bytes.
  documents_.emplace_back(pdf.begin(), pdf.end());
  return page_;
}

}  // namespace tervo::platform::memory
