/*
 * Builds text keys that stand for clipboard contents and remembers pushed keys for a limited time.
 * consume() reports whether an equal key is still held and uses it up; both calls drop expired
 * entries. Keys are compared as plain strings, so the pushing and the consuming side must build
 * them with the same function, from flavours or paths in the same order.
 */
#include "core/src/capture/suppression.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "base/json.h"

namespace tervo::suppression {

namespace {

// The byte at floor(i * length / parts), as decimal; "0" for no bytes.
std::string sample(std::span<const std::uint8_t> bytes, std::uint64_t i, std::uint64_t parts) {
  if (bytes.empty()) return "0";
  // Since i is below parts, the index stays inside the data: 100 bytes in 4 parts give 0, 25, 50
  // and 75, and 2 bytes give 0, 0, 1 and 1.
  return std::to_string(bytes[i * bytes.size() / parts]);
}

}  // namespace

MonotonicClock monotonic_clock() {
  const auto start = std::chrono::steady_clock::now();
  return [start] {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const auto ms = elapsed.count();
    return ms < 0 ? std::int64_t{0} : static_cast<std::int64_t>(ms);
  };
}

std::string text_key(std::string_view text) {
  std::string key = "text:";
  key += text;
  return key;
}

std::string image_key(std::span<const std::uint8_t> bytes) {
  std::string key = fmt::format("image:{}:", bytes.size());
  for (std::uint64_t i = 0; i < 32; ++i) {
    if (i > 0) key += '.';
    key += sample(bytes, i, 32);
  }
  return key;
}

std::string files_key(std::span<const std::string> paths) {
  std::string key = "files:[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) key += ',';
    // JSON quoting keeps one path "a,b" apart from the two paths "a" and "b".
    json::write_string(key, paths[i]);
  }
  key += ']';
  return key;
}

std::string bundle_key(std::span<const platform::Flavour> flavours) {
  std::uint64_t total = 0;
  std::string types;
  std::string prints;
  for (std::size_t i = 0; i < flavours.size(); ++i) {
    const auto& data = flavours[i].data;
    total += data.size();
    if (i > 0) {
      types += ',';
      prints += '|';
    }
    types += flavours[i].type;
    // Samples at 0, L/4, L/2 and 3L/4.
    prints += fmt::format("{}:{}.{}.{}.{}", data.size(), sample(data, 0, 4), sample(data, 1, 4), sample(data, 2, 4),
                          sample(data, 3, 4));
  }
  return fmt::format("bundle:{}:{}:{}", total, types, prints);
}

void SuppressionBuffer::drop_expired(std::int64_t now) {
  // An entry exactly ttl_ old stays: with a ttl_ of 500 at 1200 the cutoff is 700, so a stamp of
  // 699 goes and 700 is kept. Entries are appended in time order, so the scan can stop at the
  // first live one.
  const std::int64_t cutoff = now - ttl_;
  std::size_t n = 0;
  while (n < entries_.size() && entries_[n].second < cutoff) ++n;
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(n));
}

void SuppressionBuffer::push(std::string key) {
  const std::int64_t stamp = clock_();
  entries_.emplace_back(std::move(key), stamp);
  drop_expired(clock_());
}

bool SuppressionBuffer::consume(std::string_view key) {
  const std::int64_t now = clock_();
  if (!entries_.empty()) drop_expired(now);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      // Removes one entry, so a key pushed twice can be consumed twice.
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace tervo::suppression
