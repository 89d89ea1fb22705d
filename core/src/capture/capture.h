// The capture service: turns one pasteboard change that the watcher has read
// into a stored, announced history item. In order: the copy's source, the
// privacy gate, the source icon, the item's id and time, its files (image
// blob, or bundle sidecar with its preview), copied-file identities, text
// classification, the row with its facets in one transaction, the read-back
// and the announcement. Runs on the watcher thread, one change at a time;
// never fails outwardly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/capture/clipboard.h"
#include "core/src/capture/icons.h"
#include "core/src/capture/privacy_rules.h"
#include "core/src/capture/window_info.h"
#include "core/src/history/backend.h"
#include "core/src/history/file_identity.h"
#include "core/src/settings/privacy_settings.h"
#include "core/src/util/clock.h"
#include "core/src/util/ulid.h"

namespace tervo::capture {

enum class SkipReason : std::uint8_t { Confidential, Transient, Blocklist };
// "confidential", "transient", "blocklist".
std::string_view skip_reason_text(SkipReason reason);

struct Captured {
  std::string id;
  friend bool operator==(const Captured&, const Captured&) = default;
};
struct Skipped {
  SkipReason reason;
  friend bool operator==(const Skipped&, const Skipped&) = default;
};
struct Failed {
  friend bool operator==(const Failed&, const Failed&) = default;
};
using CaptureOutcome = std::variant<Captured, Skipped, Failed>;

// The identity job of a files capture (none for every other kind) and the
// drive epoch read at the very start of the change.
struct PendingIdentity {
  std::optional<file_preview::Pending> job;
  std::uint64_t drive_epoch = 0;
};

// A text longer than this many characters is stored unclassified.
inline constexpr std::size_t kClassifyMaxChars = storage::kClassifyMaxChars;
// File identities get this long from the start of their job.
inline constexpr std::int64_t kIdentityBudgetMs = 200;

// The blob extension of a MIME type: the part after the first "/" up to the
// next "/" or the end; "bin" when there is no "/" or that part is empty.
std::string mime_ext(std::string_view mime);

struct CaptureServiceParts {
  std::string engine_version;
  std::filesystem::path blob_folder;
  std::filesystem::path icon_folder;
  std::shared_ptr<window_info::WindowInfoProvider> window_info;
  std::unique_ptr<privacy::PrivacyPredicates> predicates;
  std::shared_ptr<settings::SharedPrivacySettings> privacy;
  backend::Classifier classifier;
  Clock clock;
  IdGenerator id_generator;
  std::shared_ptr<backend::Backend> backend;
  std::shared_ptr<icons::IconAttempts> icon_attempts;
  std::shared_ptr<file_preview::DriveGrants> drive_grants;
};

// What is known of a copy at the moment it is read: when, and the window it
// came from. Storing may come later (after an image decodes), when the user
// is already elsewhere.
struct Observed {
  std::int64_t captured_at = 0;
  std::optional<window_info::SourceInfo> source;
};

class CaptureService {
 public:
  explicit CaptureService(CaptureServiceParts parts) : parts_(std::move(parts)) {}

  // The time and the source window now, for a change being read.
  Observed observe() const;

  // Stores a copy. Without `observed`, its time and source are taken now.
  CaptureOutcome handle_capture(clipboard::ClipboardCapture capture, const std::vector<std::string>& types,
                                PendingIdentity identity, std::optional<Observed> observed = std::nullopt);

 private:
  std::optional<SkipReason> gate(const std::vector<std::string>& types,
                                 const std::optional<window_info::SourceInfo>& source);
  void cache_source_icon(const std::optional<window_info::SourceInfo>& source);
  std::optional<backend::CaptureInput> prepare(clipboard::ClipboardCapture& capture, PendingIdentity& identity,
                                               const std::string& id, const std::string& app,
                                               const window_info::SourceInfo& source);
  std::vector<std::optional<storage::FileIdentity>> collect_identities(PendingIdentity& identity,
                                                                       const std::string& id);
  CaptureOutcome insert(const backend::CaptureInput& input);

  CaptureServiceParts parts_;
};

}  // namespace tervo::capture
