// The system pasteboard as the capture and the writer see it: a change
// counter with a wake for waiters, the type identifiers of the current
// content with their data, the URLs on it, and whole-content writes.
//
// Type identifiers are the system's dotted names ("public.utf8-plain-text",
// "public.png", "com.adobe.pdf", ...). A backend whose native names differ
// maps them once, both ways, so the core only ever sees these.
//
// Every operation may be called from any thread; an implementation guards
// its own state.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervo::platform {

using Bytes = std::vector<std::uint8_t>;

// The type identifiers the core names.
inline constexpr std::string_view kTypeString = "public.utf8-plain-text";
inline constexpr std::string_view kTypeHtml = "public.html";
inline constexpr std::string_view kTypeRtf = "public.rtf";
inline constexpr std::string_view kTypePng = "public.png";
inline constexpr std::string_view kTypeTiff = "public.tiff";
inline constexpr std::string_view kTypeJpeg = "public.jpeg";
inline constexpr std::string_view kTypeFileUrl = "public.file-url";
inline constexpr std::string_view kTypePdf = "com.adobe.pdf";

// One type with its data.
struct Flavour {
  std::string type;
  Bytes data;
  friend bool operator==(const Flavour&, const Flavour&) = default;
};

// One URL object read from the pasteboard.
struct PasteboardUrl {
  bool is_file_url = false;
  std::optional<std::string> path;             // the file-system path of a file URL
  std::optional<std::string> absolute_string;  // the URL as written
  friend bool operator==(const PasteboardUrl&, const PasteboardUrl&) = default;
};

// Called after the change counter moved, on whichever thread saw the change
// (the backend's own, or the writer's), with no lock of the pasteboard held.
// It must return quickly and must not call into the pasteboard.
using ChangeWake = std::function<void()>;
// A registered wake: it is called until the last copy of this is dropped
// (a call already under way may still finish).
using ChangeSubscription = std::shared_ptr<const ChangeWake>;

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // Moves on every change of the content (ours included). Starts at 1, so a
  // reader that keeps 0 for "not read yet" never mistakes the first change.
  virtual std::int64_t change_count() = 0;

  // Registers a wake for the changes from now on. Another application's
  // copy wakes at least once; a write of ours wakes once its content is in
  // place (the clear() that begins it moves the counter without a wake).
  // Wakes carry no counter: a waiter reads change_count() once after
  // waking, however many wakes came. A pasteboard that cannot signal keeps
  // this default, which never calls the wake, so waiters still read the
  // counter on a tick of their own.
  virtual ChangeSubscription subscribe_changes(ChangeWake wake) {
    return std::make_shared<const ChangeWake>(std::move(wake));
  }

  // Whether every change from now on is signalled through the wakes, so a
  // waiter needs no tick of its own. The default signals nothing.
  virtual bool signals_changes() const { return false; }

  // The reads of one change. A reader calls begin_reads() on its thread
  // before the reads of one change and reads_change() after them. Those
  // reads all answer from the change the first of them saw: once another
  // copy has replaced it, a read answers none (that copy is read as a change
  // of its own), so what was read before the next copy came is kept whole
  // and never mixed with the next copy's content. reads_change() ends the
  // reads and says which change they saw: its change count (later than the
  // count read before them when another copy came first) and whether a later
  // copy cut them short. A pasteboard that cannot tell answers the change
  // count at begin_reads(), never cut.
  struct ReadsOfChange {
    std::int64_t change = 0;
    bool cut = false;
    friend bool operator==(const ReadsOfChange&, const ReadsOfChange&) = default;
  };
  virtual void begin_reads() { reads_start_ = change_count(); }
  virtual ReadsOfChange reads_change() { return {reads_start_, false}; }

  // The type identifiers of the current content, in the pasteboard's order;
  // none when the pasteboard cannot say.
  virtual std::optional<std::vector<std::string>> types() = 0;
  // The content of one type as text / as bytes; none when absent or unreadable.
  virtual std::optional<std::string> string_for_type(std::string_view type) = 0;
  virtual std::optional<Bytes> data_for_type(std::string_view type) = 0;
  // Every URL object on the pasteboard, in order; none when none can be read.
  virtual std::optional<std::vector<PasteboardUrl>> read_urls() = 0;
  // An image the platform can make from the whole content (any encoded
  // format the image codecs recognise); none when it can make none.
  virtual std::optional<Bytes> native_image() = 0;

  // Writes. Each write is preceded by clear(); all return false when the
  // pasteboard refused.
  virtual bool clear() = 0;
  // One item holding every flavour under its own type, in order.
  virtual bool write_item(std::span<const Flavour> flavours) = 0;
  // One file URL per path, in order, together with the paths as plain text,
  // one a line (as file managers offer a file list, so that terminals and
  // text fields receive the paths). Read back, this is still the file list.
  virtual bool write_file_urls(std::span<const std::string> paths) = 0;

  // Whether a paste took what we wrote. delivery_mark() is a number that
  // moves each time another program is given content of our writes (not
  // only their list of types); none when this pasteboard cannot tell.
  // delivered_since() tells whether content went, after `mark`, to the
  // program that owns `window` or runs as `pid`, or, when neither is given,
  // to any program but this one.
  virtual std::optional<std::uint64_t> delivery_mark() { return std::nullopt; }
  virtual bool delivered_since(std::uint64_t /*mark*/, std::optional<std::int32_t> /*pid*/,
                               std::optional<std::uint64_t> /*window*/) {
    return false;
  }

 private:
  std::atomic<std::int64_t> reads_start_{0};
};

// The registered wakes of one pasteboard, for its implementations.
class ChangeWakes {
 public:
  ChangeSubscription add(ChangeWake wake) {
    auto held = std::make_shared<const ChangeWake>(std::move(wake));
    std::lock_guard lock(mutex_);
    std::erase_if(wakes_, [](const std::weak_ptr<const ChangeWake>& w) { return w.expired(); });
    wakes_.push_back(held);
    return held;
  }

  // Calls every wake still held, with no lock held.
  void notify() {
    std::vector<ChangeSubscription> live;
    {
      std::lock_guard lock(mutex_);
      for (const auto& w : wakes_)
        if (auto held = w.lock()) live.push_back(std::move(held));
    }
    for (const auto& wake : live) (*wake)();
  }

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<const ChangeWake>> wakes_;
};

}  // namespace tervo::platform
