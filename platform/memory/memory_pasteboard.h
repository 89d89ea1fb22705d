// A pasteboard in memory: a change counter that starts at 1, typed flavours,
// URL objects, and a record of every write. Tests play other applications
// with copy() and switch failures on and off. Change wakes are called on the
// thread that copies or writes: copy() and touch() wake, and so does a write
// that took effect; clear() alone moves the counter without a wake.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/include/pasteboard.h"

namespace tervo::platform::memory {

class MemoryPasteboard final : public Pasteboard {
 public:
  // One write made through the Pasteboard interface.
  struct Write {
    enum class Kind { Clear, Item, FileUrls };
    Kind kind = Kind::Clear;
    std::vector<Flavour> flavours;   // Item
    std::vector<std::string> paths;  // FileUrls
    friend bool operator==(const Write&, const Write&) = default;
  };

  // Another application's copy: replaces the content and moves the counter.
  void copy(std::vector<Flavour> flavours, std::vector<PasteboardUrl> urls = {});
  // A copy of plain text only.
  void copy_text(std::string_view text);
  // Moves the counter without changing the content.
  void touch();

  // Failures, each on until switched off.
  void set_types_unreadable(bool on);     // types() answers none
  void set_unreadable(std::string type);  // string/data of this type answer none
  void set_refuse_writes(bool on);        // every write answers false (clear still clears)
  // Called before each read is served (types, a flavour, the URLs, the
  // native image), with the read's name ("types" for the type list) and no
  // lock held: a test plays another application copying in the middle of a
  // reading. Empty: nothing is called.
  void set_before_read(std::function<void(std::string_view)> hook);

  // Deliveries: while on, delivery_mark() answers and each deliver() is a
  // program (its process and window, each possibly unknown) taking the
  // content; off (the default), the pasteboard cannot tell.
  void set_tracks_deliveries(bool on);
  void deliver(std::optional<std::int32_t> pid, std::optional<std::uint64_t> window);

  std::vector<Write> writes() const;
  std::vector<Flavour> content() const;
  std::vector<PasteboardUrl> urls() const;
  // How often data_for_type() / string_for_type() was asked for this type.
  int reads_of(std::string_view type) const;

  // Pasteboard
  std::int64_t change_count() override;
  ChangeSubscription subscribe_changes(ChangeWake wake) override;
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
  bool write_file_urls(std::span<const std::string> paths) override;
  std::optional<std::uint64_t> delivery_mark() override;
  bool delivered_since(std::uint64_t mark, std::optional<std::int32_t> pid,
                       std::optional<std::uint64_t> window) override;

 private:
  const Flavour* find(std::string_view type) const;  // caller holds mutex_
  // Counts a read; false when it must answer none: a later copy came during
  // the reads of a change. Caller holds mutex_.
  bool count_read(std::string_view type);
  void before_read(std::string_view what);  // mutex_ not held; then notes the change read

  mutable std::mutex mutex_;
  std::int64_t count_ = 1;
  std::vector<Flavour> flavours_;
  std::vector<PasteboardUrl> urls_;
  std::vector<Write> writes_;
  std::vector<std::pair<std::string, int>> reads_;
  std::set<std::string, std::less<>> unreadable_;
  bool types_unreadable_ = false;
  bool refuse_writes_ = false;
  bool tracks_deliveries_ = false;
  std::vector<std::pair<std::optional<std::int32_t>, std::optional<std::uint64_t>>> deliveries_;
  std::function<void(std::string_view)> before_read_;
  // The reads of one change (begin_reads): the thread making them, the
  // change the first saw (0: none yet), and whether a later copy cut them.
  bool reads_open_ = false;
  std::thread::id reads_thread_;
  std::int64_t reads_seen_ = 0;
  bool reads_cut_ = false;
  ChangeWakes wakes_;  // called with mutex_ released
};

}  // namespace tervo::platform::memory
