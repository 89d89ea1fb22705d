// The program's own pasteboard writes: before it writes, the paste side
// stamps a key that fingerprints exactly what it writes; the watcher drops a
// change whose key it finds (and removes) here. Keys keep texts and paths
// whole and sample binary data. Entries live 3000 ms.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/util/locked.h"
#include "platform/include/pasteboard.h"

namespace tervo::suppression {

inline constexpr std::int64_t kTimeToLiveMs = 3000;

// Milliseconds on a monotonic clock.
using MonotonicClock = std::function<std::int64_t()>;
// Milliseconds since this call, from the system's monotonic clock (which
// does not advance while the machine sleeps), saturating at the largest
// signed 64-bit value.
MonotonicClock monotonic_clock();

// "text:" followed by the whole text.
std::string text_key(std::string_view text);
// "image:<length>:<32 samples joined by '.'>".
std::string image_key(std::span<const std::uint8_t> bytes);
// "files:" followed by the paths as a compact JSON array.
std::string files_key(std::span<const std::string> paths);
// "bundle:<total length>:<types joined by ','>:<fingerprints joined by '|'>".
std::string bundle_key(std::span<const platform::Flavour> flavours);

class SuppressionBuffer {
 public:
  explicit SuppressionBuffer(MonotonicClock clock = monotonic_clock(), std::int64_t time_to_live = kTimeToLiveMs)
      : clock_(std::move(clock)), ttl_(time_to_live) {}

  // Stamps a key; drops expired entries from the front.
  void push(std::string key);
  void stamp_text(std::string_view text) { push(text_key(text)); }
  void stamp_image(std::span<const std::uint8_t> bytes) { push(image_key(bytes)); }
  void stamp_bundle(std::span<const platform::Flavour> flavours) { push(bundle_key(flavours)); }
  // Drops expired entries, then removes the first entry with exactly this
  // key; true when there was one.
  bool consume(std::string_view key);

  std::size_t size() const { return entries_.size(); }

 private:
  void drop_expired(std::int64_t now);

  MonotonicClock clock_;
  std::int64_t ttl_;
  std::vector<std::pair<std::string, std::int64_t>> entries_;  // oldest first
};

// The one buffer of the process, shared by the watcher and the paste side.
using SharedSuppressionBuffer = std::shared_ptr<Locked<SuppressionBuffer>>;

}  // namespace tervo::suppression
