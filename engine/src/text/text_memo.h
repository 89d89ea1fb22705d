// The last answer of a pure text scan: the entity extractor and the text
// actions that read the same amounts or measurements ask for them one after
// the other, on the same text, and a long text full of them costs a whole
// scan each time.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace tervo::engine::text_scan {

// Texts shorter than this are scanned again: comparing and copying them
// costs about as much as the scan, and nothing is kept for them.
inline constexpr std::size_t kMemoMinBytes = 4096;

// Every memo of the process, for `release_idle_memos`.
class KeptScan {
 public:
  KeptScan();
  virtual ~KeptScan();
  KeptScan(const KeptScan&) = delete;
  KeptScan& operator=(const KeptScan&) = delete;

  // Drops what is kept unless it was asked for since the last call; true
  // when something was dropped.
  virtual bool release_if_idle() = 0;
};

// Drops the text and answer of every memo not asked for since the previous
// call: a long text read once costs its scan's memory only for a while.
// True when anything was dropped.
bool release_idle_memos();

// `Result` must be a pure function of the text. One text and its result are
// kept per memo, for the whole process, until a scan of another long text
// replaces them or `release_idle_memos` finds them unused; the text is
// compared whole, so a text that changed in place is scanned again.
template <class Result>
class LastTextMemo final : public KeptScan {
 public:
  template <class Scan>
  std::shared_ptr<const Result> get(std::string_view text, Scan&& scan) {
    if (text.size() < kMemoMinBytes) return std::make_shared<const Result>(scan(text));
    {
      std::lock_guard lock(mutex_);
      asked_ = true;
      if (result_ && text == text_) return result_;
      // Forget the old text first: the scan may take a while and memory.
      result_.reset();
      std::string().swap(text_);
    }
    auto result = std::make_shared<const Result>(scan(text));
    std::lock_guard lock(mutex_);
    text_.assign(text);
    result_ = result;
    return result;
  }

  // The kept result when it is `text`'s, without scanning; null otherwise.
  std::shared_ptr<const Result> peek(std::string_view text) {
    if (text.size() < kMemoMinBytes) return nullptr;
    std::lock_guard lock(mutex_);
    if (!result_ || text != text_) return nullptr;
    asked_ = true;
    return result_;
  }

  bool release_if_idle() override {
    std::lock_guard lock(mutex_);
    if (std::exchange(asked_, false) || !result_) return false;
    result_.reset();
    std::string().swap(text_);
    return true;
  }

 private:
  std::mutex mutex_;
  std::string text_;
  std::shared_ptr<const Result> result_;
  bool asked_ = false;
};

}  // namespace tervo::engine::text_scan
