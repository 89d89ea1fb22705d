/*
 * Turns a list of flavours into one run of bytes and back. serialize and parse walk the same
 * fields in the same order through the little-endian helpers, so a change to one needs the same
 * change in the other. parse compares the bytes left with what it needs before each read and stops
 * at the first fault; read_pboard_blob hands it a file's contents.
 */
#include "core/src/capture/pboard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/src/files/no_follow.h"
#include "core/src/util/utf8.h"

namespace tervo::pboard {

namespace {

template <class T>
void put_le(std::vector<std::uint8_t>& out, T value) {
  // Shifting makes the order independent of the machine: a 32-bit 258 is written as 2, 1, 0, 0.
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

template <class T>
T get_le(std::span<const std::uint8_t> bytes, std::size_t at) {
  T value = 0;
  // Checks no bounds; the caller must know that sizeof(T) bytes follow `at`. The cast comes before
  // the shift because a plain int is too narrow for the upper bytes of a 64-bit value.
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(bytes[at + i]) << (8 * i);
  return value;
}

HostError truncated() { return HostError::internal("pboard bundle is truncated"); }

}  // namespace

std::string pboard_file_name(std::string_view id) { return fmt::format("{}.pboard", id); }

std::vector<std::uint8_t> serialize(std::span<const platform::Flavour> flavours) {
  std::size_t size = 4;
  // 12 is the 4-byte type length plus the 8-byte data length. One flavour with a 3-byte type and 5
  // data bytes makes 4 + 12 + 3 + 5 = 24.
  for (const auto& f : flavours) size += 12 + f.type.size() + f.data.size();
  std::vector<std::uint8_t> out;
  out.reserve(size);
  put_le(out, static_cast<std::uint32_t>(flavours.size()));
  for (const auto& f : flavours) {
    put_le(out, static_cast<std::uint32_t>(f.type.size()));
    out.insert(out.end(), f.type.begin(), f.type.end());
    put_le(out, static_cast<std::uint64_t>(f.data.size()));
    out.insert(out.end(), f.data.begin(), f.data.end());
  }
  return out;
}

std::expected<std::vector<platform::Flavour>, HostError> parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return std::unexpected(truncated());
  const auto count = get_le<std::uint32_t>(bytes, 0);
  std::size_t pos = 4;
  const auto remaining = [&] { return bytes.size() - pos; };
  std::vector<platform::Flavour> out;
  // The count is not used to reserve memory, so an overlarge one just ends in the truncated error.
  // A count of 0 gives an empty list.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (remaining() < 4) return std::unexpected(truncated());
    const auto n = get_le<std::uint32_t>(bytes, pos);
    pos += 4;
    if (n > kMaxUtiBytes) return std::unexpected(HostError::internal("pboard uti length out of range"));
    if (remaining() < n) return std::unexpected(truncated());
    std::string uti(reinterpret_cast<const char*>(bytes.data() + pos), n);
    pos += n;
    if (!utf8::is_valid(uti)) return std::unexpected(HostError::internal("pboard uti is not utf-8"));
    if (remaining() < 8) return std::unexpected(truncated());
    const auto m = get_le<std::uint64_t>(bytes, pos);
    pos += 8;
    // Compared with the bytes left rather than added to `pos`, since a huge 64-bit length could
    // wrap the sum.
    if (remaining() < m) return std::unexpected(truncated());
    const auto* begin = bytes.data() + pos;
    out.push_back({std::move(uti), platform::Bytes(begin, begin + m)});
    pos += static_cast<std::size_t>(m);
  }
  return out;
}

std::expected<std::vector<platform::Flavour>, HostError> read_pboard_blob(const std::filesystem::path& path) {
  // Never through a link in the bundle's place (it is dropped unread).
  auto bytes = no_follow::read_bytes(path);
  if (!bytes) {
    return std::unexpected(HostError::not_found(fmt::format("pboard bundle unreadable: {}", bytes.error().message)));
  }
  return parse(*bytes);
}

}  // namespace tervo::pboard
