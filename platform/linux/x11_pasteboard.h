// The X11 CLIPBOARD selection as the pasteboard of the core.
//
// Changes: XFixes selection-owner notifications on CLIPBOARD move the change
// counter (starting at 1), ours included, and wake the change waiters from
// the owner thread (all but the notification of our own clear, which the
// write after it follows). The reading connection gets the same
// notifications, so each read knows which change's owner answered it: the
// last notification the server sent before it took the read's request; a
// read that another owner answered after the reads of a change began
// answers none. Reading: each call converts the targets it needs through a
// reading connection of its own, with a deadline per reply and per
// incremental (INCR) chunk and one for all the reads of a change; an
// incremental reply stops when its owner loses the selection. Writing: a
// dedicated thread with its own connection owns the selection and answers
// requests for every target it offers, large ones incrementally. The type
// names are mapped both ways once (x11_types.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "platform/include/pasteboard.h"

namespace tervo::platform::x11 {

struct PasteboardOptions {
  // How long a reply, or the next chunk of an incremental reply, may take.
  std::chrono::milliseconds read_timeout{2000};
  // How long all the reads of one change may take together, counted from
  // the first: a slow owner cannot hold the reader longer than this. Each
  // begin_reads() starts the count afresh: what a reader does between two
  // readings of one change never counts against its owner.
  std::chrono::milliseconds change_timeout{5000};
  // A reply larger than this is abandoned (none): 32 MiB, the most the
  // program keeps of one copy's flavours.
  std::size_t max_read_bytes = std::size_t{32} << 20;
  // All the replies of one change together: a reply that would carry them
  // past this is abandoned too.
  std::size_t max_change_bytes = std::size_t{64} << 20;
  // Replies larger than this are sent incrementally (0: the server's limit).
  std::size_t chunk_bytes = 0;
};

class X11Pasteboard final : public Pasteboard {
 public:
  // Connects to the display (empty: $DISPLAY) twice and starts the owner
  // thread; an error text when the display or XFixes is not available.
  static std::expected<std::shared_ptr<X11Pasteboard>, std::string> open(const std::string& display = {},
                                                                         PasteboardOptions options = {});
  ~X11Pasteboard() override;
  X11Pasteboard(const X11Pasteboard&) = delete;
  X11Pasteboard& operator=(const X11Pasteboard&) = delete;

  std::int64_t change_count() override;
  ChangeSubscription subscribe_changes(ChangeWake wake) override;
  // XFixes reports every change of owner.
  bool signals_changes() const override { return true; }
  void begin_reads() override;
  ReadsOfChange reads_change() override;
  std::optional<std::vector<std::string>> types() override;
  std::optional<std::string> string_for_type(std::string_view type) override;
  std::optional<Bytes> data_for_type(std::string_view type) override;
  std::optional<std::vector<PasteboardUrl>> read_urls() override;
  std::optional<Bytes> native_image() override;
  bool clear() override;
  bool write_item(std::span<const Flavour> flavours) override;
  // The file list as text/uri-list and x-special/gnome-copied-files, and the
  // paths as UTF-8 text (the text targets a text write offers).
  bool write_file_urls(std::span<const std::string> paths) override;
  // Content given to other clients, for either selection; our own reads
  // and the target list do not count. A window stands for its client
  // (every window of one X connection), a pid for the client's process.
  std::optional<std::uint64_t> delivery_mark() override;
  bool delivered_since(std::uint64_t mark, std::optional<std::int32_t> pid,
                       std::optional<std::uint64_t> window) override;
  // Offers the content of our last write as the PRIMARY selection too, until
  // the next write; false when the clipboard is not ours (or PRIMARY could
  // not be taken).
  bool offer_primary();

  struct Impl;

 private:
  explicit X11Pasteboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tervo::platform::x11
