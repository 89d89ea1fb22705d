// Previews of PDF documents: the first page as a PNG image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/include/image.h"

namespace tervo::platform {

class PdfRenderer {
 public:
  virtual ~PdfRenderer() = default;
  // The first page of the document; none when it gives no page or the
  // rendering failed. May be called from any thread.
  virtual std::optional<Image> render_first_page(std::span<const std::uint8_t> pdf) = 0;
};

}  // namespace tervo::platform
