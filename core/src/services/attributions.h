// The open-source attributions compiled into the program: a JSON manifest
// (written at build time from the licences of what the program links and
// ships) parsed once, the first time it is asked for.
#pragma once

#include <atomic>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/src/util/host_error.h"

namespace tervo::dto {

struct AttributionPackageDto {
  std::string name;
  std::string version;
  std::string source;

  json::Value to_json() const;
  friend bool operator==(const AttributionPackageDto&, const AttributionPackageDto&) = default;
};

struct AttributionLicenseDto {
  std::string spdx;
  std::string text;
  std::vector<AttributionPackageDto> packages;

  json::Value to_json() const;
  friend bool operator==(const AttributionLicenseDto&, const AttributionLicenseDto&) = default;
};

struct AttributionsDto {
  std::string generated_at;
  std::vector<AttributionLicenseDto> licenses;

  json::Value to_json() const;
  friend bool operator==(const AttributionsDto&, const AttributionsDto&) = default;
};

}  // namespace tervo::dto

namespace tervo::attributions {

// The manifest compiled into this program.
std::string_view manifest();

// Reads a manifest: unknown keys are skipped at every level; a missing or
// repeated key, a value of the wrong type or anything after the document
// fails with the reader's message followed by " at line <n> column <m>".
std::expected<dto::AttributionsDto, std::string> parse_manifest(std::string_view text);

// A once-only cell over one manifest text: the first get() parses, every
// call (from any thread) reads the same value or error.
class Cell {
 public:
  explicit Cell(std::string_view text) : text_(text) {}
  const std::expected<dto::AttributionsDto, std::string>& get() const;
  int parses() const { return parses_.load(); }

 private:
  std::string_view text_;
  mutable std::once_flag once_;
  mutable std::expected<dto::AttributionsDto, std::string> parsed_ = std::unexpected(std::string());
  mutable std::atomic<int> parses_{0};
};

// The process-wide cell over the compiled-in manifest, and its content.
const Cell& process_cell();
const std::expected<dto::AttributionsDto, std::string>& attributions();

// The answer of `app_get_attributions`: a copy of the parsed value, or
// internal "attributions manifest is unparseable: <error>".
std::expected<dto::AttributionsDto, HostError> answer(const Cell& cell);

}  // namespace tervo::attributions
