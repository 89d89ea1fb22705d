/*
 * Translates between pasteboard types and X selection targets in both directions. A read runs
 * inside the reader's in_change, asks for the target names on offer, picks those that fit the
 * wanted type and fetches their bytes; it answers none when the names cannot be had. A write
 * collects pairs of target and bytes and hands them to the owner in a single offer. Reader and
 * owner share one change counter, and the reader must be started first because the owner is
 * started with its window.
 */
#include "platform/linux/x11_pasteboard.h"

#include <algorithm>

#include "base/log.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_selection.h"
#include "platform/linux/x11_selection_owner.h"
#include "platform/linux/x11_selection_reader.h"
#include "platform/linux/x11_types.h"

namespace tervo::platform::x11 {

namespace {

constexpr std::string_view kTextType = "public.utf8-plain-text";
constexpr std::string_view kStringTarget = "STRING";

// ---- reading: pasteboard types from the targets offered ----

std::optional<Bytes> read_text(SelectionReader& reader, const std::vector<std::string>& names) {
  // The lowest rank wins, and between equal ranks the name listed first, since only a strictly
  // smaller rank replaces the best. Names without a rank are passed over. Only the winner is read,
  // so a failed read of it answers none.
  const std::string* best = nullptr;
  int best_rank = 0;
  for (const auto& name : names) {
    auto rank = text_target_rank(name);
    if (rank && (best == nullptr || *rank < best_rank)) {
      best = &name;
      best_rank = *rank;
    }
  }
  if (best == nullptr) return std::nullopt;
  auto bytes = reader.read_target(*best);
  // STRING carries Latin-1 while callers expect UTF-8: the single byte E9 (é) becomes the two
  // bytes C3 A9. Bytes of the other text targets are returned as read.
  if (bytes && *best == "STRING") {
    const std::string utf8 =
        latin1_to_utf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    return Bytes(utf8.begin(), utf8.end());
  }
  return bytes;
}

// The offered file list as read, with the walk over its URLs.
struct FileList {
  Bytes bytes;
  // Set together with the bytes, since the two list formats are framed differently; for_each must
  // not be called while it is null.
  ListWalk walk = nullptr;
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
  void for_each(const ListEntry& entry) const { walk(text(), entry); }
  bool empty() const {
    bool any = false;
    // Sets the flag and returns false in one expression, which asks the walk to stop at the first
    // entry.
    for_each([&](std::string_view) { return !(any = true); });
    return !any;
  }
};

// The offered file list: the URI list, or the GNOME list when the URI list
// is missing, unreadable or empty.
std::optional<FileList> file_list(SelectionReader& reader, const std::vector<std::string>& names) {
  auto has = [&](std::string_view t) { return std::find(names.begin(), names.end(), t) != names.end(); };
  std::optional<FileList> list;
  if (has(kUriListTarget)) {
    if (auto bytes = reader.read_target(kUriListTarget)) list = FileList{std::move(*bytes), for_each_uri};
  }
  // An empty URI list stays in place when the GNOME list is not offered or cannot be read, so the
  // caller then gets a list without entries instead of none.
  if ((!list || list->empty()) && has(kGnomeFilesTarget)) {
    if (auto bytes = reader.read_target(kGnomeFilesTarget))
      list = FileList{std::move(*bytes), for_each_gnome_copied_file};
  }
  return list;
}

// A hint that is offered but cannot be read (refused, late, too large)
// counts as secret: a copy is only kept when the hint says otherwise.
bool hint_is_secret(SelectionReader& reader) {
  auto bytes = reader.read_target(kPasswordHintTarget);
  if (!bytes) {
    LOG_WARN(kPasteboardLog, "password hint offered but not readable; the copy counts as concealed");
    return true;
  }
  // The whole reply must equal the secret value; a readable hint with other content leaves the
  // copy unconcealed.
  return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) == kPasswordHintSecret;
}

// The content of one type of the current change (read lock held).
std::optional<Bytes> read_type(SelectionReader& reader, std::string_view type) {
  auto names = reader.target_names();
  if (!names) return std::nullopt;
  if (type == kTextType) return read_text(reader, *names);
  if (type == kTypeFileUrl) {
    auto list = file_list(reader, *names);
    if (!list) return std::nullopt;
    // This type stands for one file, so only the first URL is taken, and a list without entries
    // answers none. read_urls gives the whole list.
    std::optional<Bytes> first;
    list->for_each([&](std::string_view url) {
      first.emplace(url.begin(), url.end());
      return false;
    });
    return first;
  }
  // Several targets can map to one type, as image/jpg and image/jpeg do, so one that cannot be
  // read gives way to the next in the order offered.
  for (const auto& name : *names) {
    if (type_for_target(name) != type) continue;
    if (auto bytes = reader.read_target(name)) return bytes;
  }
  return std::nullopt;
}

// ---- writing: the targets offered for pasteboard types ----

using Wanted = SelectionOwner::Targets;

bool wanted_has(const Wanted& wanted, std::string_view target) {
  return std::any_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == target; });
}

// The text targets for UTF-8 text not offered yet; older clients ask for
// STRING, which is Latin-1: offered only when the text can be said in it.
void add_text_targets(Wanted& wanted, const std::shared_ptr<const Bytes>& utf8) {
  // A target that is already in the list keeps its earlier bytes. The new ones all share one
  // buffer instead of copying the text for each.
  for (auto& target : targets_for_type(kTextType)) {
    if (!wanted_has(wanted, target)) wanted.emplace_back(std::move(target), utf8);
  }
  // "é" can be offered here as the byte E9, but a text with "€" (U+20AC, above FF) has no Latin-1
  // form and goes out without STRING.
  if (wanted_has(wanted, kStringTarget)) return;
  if (auto latin1 = utf8_to_latin1(std::string_view(reinterpret_cast<const char*>(utf8->data()), utf8->size())))
    wanted.emplace_back(std::string(kStringTarget), std::make_shared<const Bytes>(latin1->begin(), latin1->end()));
}

}  // namespace

// The reader and the owner, each with its own connection, and the count of
// owner changes they share (counted by the owner thread).
struct X11Pasteboard::Impl {
  Impl(Connection reading, Connection owning, PasteboardOptions options)
      : reader(std::move(reading), changes, options), owner(std::move(owning), changes, options.chunk_bytes) {}

  // Declared before the reader and the owner, which are both constructed with it, so it is built
  // first and destroyed last.
  SelectionChanges changes;
  SelectionReader reader;
  SelectionOwner owner;

  std::expected<void, std::string> start() {
    if (auto started = reader.start(); !started) return started;
    return owner.start(reader.window());
  }
};

std::expected<std::shared_ptr<X11Pasteboard>, std::string> X11Pasteboard::open(const std::string& display,
                                                                               PasteboardOptions options) {
  auto reader = Connection::open(display);
  if (!reader) return std::unexpected(reader.error());
  auto owner = Connection::open(display);
  if (!owner) return std::unexpected(owner.error());
  auto impl = std::make_unique<Impl>(std::move(*reader), std::move(*owner), options);
  if (auto started = impl->start(); !started) {
    // No X11Pasteboard exists yet whose destructor would stop the owner.
    impl->owner.stop();
    return std::unexpected(started.error());
  }
  // The constructor is private, so make_shared could not call it.
  return std::shared_ptr<X11Pasteboard>(new X11Pasteboard(std::move(impl)));
}

X11Pasteboard::X11Pasteboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Pasteboard::~X11Pasteboard() {
  // The owner is stopped while the counter and the reader whose window it was given still exist.
  impl_->owner.stop();
  impl_->reader.close();
}

std::int64_t X11Pasteboard::change_count() { return impl_->changes.count(); }

void X11Pasteboard::begin_reads() { impl_->reader.begin_reads(); }

Pasteboard::ReadsOfChange X11Pasteboard::reads_change() { return impl_->reader.reads_change(); }

ChangeSubscription X11Pasteboard::subscribe_changes(ChangeWake wake) { return impl_->owner.subscribe(std::move(wake)); }

std::optional<std::vector<std::string>> X11Pasteboard::types() {
  auto& reader = impl_->reader;
  return reader.in_change([&]() -> std::optional<std::vector<std::string>> {
    auto names = reader.target_names();
    if (!names) return std::nullopt;
    auto out = types_for_targets(*names);
    // The concealed type is first listed because its target is offered; the hint's content then
    // decides whether it stays. Listing the types can therefore cost one read of the selection,
    // but only when a hint is there.
    const auto hint = std::find(out.begin(), out.end(), kConcealedType);
    if (hint != out.end() && !hint_is_secret(reader)) out.erase(hint);
    return out;
  });
}

std::optional<Bytes> X11Pasteboard::data_for_type(std::string_view type) {
  auto& reader = impl_->reader;
  return reader.in_change([&] { return read_type(reader, type); });
}

std::optional<std::string> X11Pasteboard::string_for_type(std::string_view type) {
  // The bytes are copied unchanged, with no check that they are valid text.
  auto bytes = data_for_type(type);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<std::vector<PasteboardUrl>> X11Pasteboard::read_urls() {
  auto& reader = impl_->reader;
  return reader.in_change([&]() -> std::optional<std::vector<PasteboardUrl>> {
    auto names = reader.target_names();
    if (!names) return std::nullopt;
    auto list = file_list(reader, *names);
    if (!list) return std::nullopt;
    // The walk goes along with the text so that the URLs are split by the framing of the list that
    // was actually read.
    return file_list_urls(list->text(), list->walk);
  });
}

std::optional<Bytes> X11Pasteboard::native_image() {
  auto& reader = impl_->reader;
  return reader.in_change([&]() -> std::optional<Bytes> {
    auto names = reader.target_names();
    if (!names) return std::nullopt;
    // The encodings the image codecs read, best first, under any of their
    // target names (image/jpg is a JPEG too).
    for (std::string_view type : {kTypeTiff, kTypeJpeg}) {
      // With the types in the outer loop, every TIFF target is tried before the first JPEG one,
      // whatever order the owner lists them in. A failed read moves on to the next name.
      for (const auto& name : *names) {
        if (type_for_target(name) != type) continue;
        if (auto bytes = reader.read_target(name)) return bytes;
      }
    }
    return std::nullopt;
  });
}

// Clearing is an offer with no targets, so it takes the same path through the owner as a write.
bool X11Pasteboard::clear() { return impl_->owner.offer({}); }

bool X11Pasteboard::write_item(std::span<const Flavour> flavours) {
  Wanted wanted;
  for (const auto& flavour : flavours) {
    if (flavour.type == kTypeFileUrl) {
      // One file URL: each of the two list formats in its own framing.
      const std::string url(flavour.data.begin(), flavour.data.end());
      const std::string uri_list = url + "\r\n";
      const std::string gnome = "copy\n" + url;
      for (const auto& [target, text] : {std::pair{kUriListTarget, uri_list}, std::pair{kGnomeFilesTarget, gnome}}) {
        // The first file URL keeps both targets; later ones in the same item are dropped. Several
        // files go through write_file_urls.
        if (std::any_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == target; })) continue;
        wanted.emplace_back(std::string(target), std::make_shared<const Bytes>(text.begin(), text.end()));
      }
      continue;
    }
    // For the concealed type the flavour's own data is ignored and the hint value is offered,
    // which is what hint_is_secret compares with on reading.
    auto data = std::make_shared<const Bytes>(
        flavour.type == kConcealedType ? Bytes(kPasswordHintSecret.begin(), kPasswordHintSecret.end()) : flavour.data);
    if (flavour.type == kTextType) {
      add_text_targets(wanted, data);
      continue;
    }
    for (auto& target : targets_for_type(flavour.type)) {
      if (!wanted_has(wanted, target)) wanted.emplace_back(std::move(target), data);
    }
  }
  // All flavours go out in one offer, so requesters see them as one change of content.
  return impl_->owner.offer(std::move(wanted));
}

bool X11Pasteboard::offer_primary() { return impl_->owner.offer_primary(); }

bool X11Pasteboard::write_file_urls(std::span<const std::string> paths) {
  // For /a and /b the URI list holds two URLs, each ended by CR LF, the GNOME list is "copy" and
  // the two URLs joined by line feeds, and the text is "/a", a line feed and "/b". With no paths,
  // the GNOME list is just "copy" and the other two are empty, yet all are still offered.
  std::string uri_list;
  std::string gnome = "copy";
  // The paths as text, one a line, with no line end after the last: a
  // terminal would run the line.
  std::string text;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string url = path_to_file_url(paths[i]);
    uri_list += url + "\r\n";
    gnome += "\n" + url;
    if (i > 0) text += '\n';
    text += paths[i];
  }
  Wanted wanted;
  wanted.emplace_back(std::string(kUriListTarget), std::make_shared<const Bytes>(uri_list.begin(), uri_list.end()));
  wanted.emplace_back(std::string(kGnomeFilesTarget), std::make_shared<const Bytes>(gnome.begin(), gnome.end()));
  add_text_targets(wanted, std::make_shared<const Bytes>(text.begin(), text.end()));
  return impl_->owner.offer(std::move(wanted));
}

std::optional<std::uint64_t> X11Pasteboard::delivery_mark() { return impl_->owner.delivery_mark(); }

bool X11Pasteboard::delivered_since(std::uint64_t mark, std::optional<std::int32_t> pid,
                                    std::optional<std::uint64_t> window) {
  // The mark is one that delivery_mark gave earlier; take it before the action whose delivery is
  // to be observed.
  return impl_->owner.delivered_since(mark, pid, window);
}

}  // namespace tervo::platform::x11
