// The image codecs of the platform's common code, under the core's name.
#pragma once

#include "platform/common/image_codec.h"

namespace tervo {
namespace image_codec = platform::image_codec;
}  // namespace tervo
