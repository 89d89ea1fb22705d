// A PDF renderer that answers a scripted page and records the documents it
// was given.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/include/pasteboard.h"
#include "platform/include/pdf_renderer.h"

namespace tervo::platform::memory {

class MemoryPdfRenderer final : public PdfRenderer {
 public:
  // What every document renders to from now on; none (the default): no page.
  void set_page(std::optional<Image> page);
  // The documents asked for, in order.
  std::vector<Bytes> documents() const;

  std::optional<Image> render_first_page(std::span<const std::uint8_t> pdf) override;

 private:
  mutable std::mutex mutex_;
  std::optional<Image> page_;
  std::vector<Bytes> documents_;
};

}  // namespace tervo::platform::memory
