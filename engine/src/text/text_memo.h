// The last answer of a pure text scan, kept per thread: the entity extractor
// and the text actions that read the same amounts or measurements ask for
// them one after the other, on the same text, and a long text full of them
// costs a whole scan each time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tervo::engine::text_scan {

// Texts shorter than this are scanned again: comparing and copying them
// costs about as much as the scan, and nothing is kept for them.
inline constexpr std::size_t kMemoMinBytes = 4096;

// `Result` must be a pure function of the text. One text and its result are
// kept per thread and per memo, until a scan of another long text replaces
// them; the text is compared whole, so a text that changed in place is
// scanned again.
template <class Result>
class LastTextMemo {
 public:
  template <class Scan>
  std::shared_ptr<const Result> get(std::string_view text, Scan&& scan) {
    if (text.size() < kMemoMinBytes) return std::make_shared<const Result>(scan(text));
    if (result_ && text == text_) return result_;
    // Forget the old text first: the scan may take a while and memory.
    result_.reset();
    text_.clear();
    auto result = std::make_shared<const Result>(scan(text));
    text_.assign(text);
    result_ = result;
    return result;
  }

 private:
  std::string text_;
  std::shared_ptr<const Result> result_;
};

}  // namespace tervo::engine::text_scan
