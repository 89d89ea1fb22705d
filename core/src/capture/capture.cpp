/*
 * Takes one clipboard capture to a stored history row, or to a skip or a failure. handle_capture
 * fixes the time and source application, lets gate refuse the capture under the privacy settings,
 * and only then writes anything. prepare turns the capture into row content, writing image and
 * object data to the blob folder and, for copied files, gathering identities from a job that is
 * already running. insert comes last, so a row names files that were written before it. One
 * generated id ties together the row, its blob files and the log lines.
 */
#include "core/src/capture/capture.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/log.h"
#include "base/utf8.h"
#include "core/src/capture/pboard.h"
#include "core/src/database/blob.h"
#include "core/src/files/perms.h"
#include "core/src/history/storage.h"
#include "platform/common/private_files.h"

namespace tervo::capture {

namespace {

constexpr std::string_view kCaptureLog = "tervo_lib::capture";

// quote_value of a present text, else null.
std::string field(const std::optional<std::string>& text) { return text ? log::quote_value(*text) : "null"; }

// The steady clock keeps the result right when the system's wall clock is changed during the wait.
std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

std::string_view skip_reason_text(SkipReason reason) {
  switch (reason) {
    case SkipReason::Confidential:
      return "confidential";
    case SkipReason::Transient:
      return "transient";
    case SkipReason::Blocklist:
      return "blocklist";
  }
  // Reached only by a value outside the enumerators; a new reason needs its own case, or it is
  // logged as an empty text.
  return "";
}

// The part between the first slash and the next one: "image/png" gives "png" and "a/b/c" gives
// "b". A type without a slash, or with nothing after it as in "image/", gives "bin", so a file
// name built from the result has an extension.
std::string mime_ext(std::string_view mime) {
  const auto slash = mime.find('/');
  if (slash == std::string_view::npos) return "bin";
  std::string_view rest = mime.substr(slash + 1);
  rest = rest.substr(0, rest.find('/'));
  return rest.empty() ? "bin" : std::string(rest);
}

// Answers the first rule that refuses the capture, so confidential is reported ahead of transient,
// and both ahead of the blocklist.
std::optional<SkipReason> CaptureService::gate(const std::vector<std::string>& types,
                                               const std::optional<window_info::SourceInfo>& source) {
  // One copy of the settings serves all three checks. Without a privacy store the defaults of
  // PrivacySettings apply.
  const settings::PrivacySettings privacy = parts_.privacy ? parts_.privacy->get() : settings::PrivacySettings{};
  if (privacy.skip_confidential && parts_.predicates->is_confidential(types)) return SkipReason::Confidential;
  if (privacy.skip_transient && parts_.predicates->is_transient(types)) return SkipReason::Transient;
  // The blocklist needs a known source: a capture whose application could not be determined passes
  // this check.
  if (source && !privacy.blocklist.empty() && privacy::blocked_by(privacy.blocklist, *source) != nullptr)
    return SkipReason::Blocklist;
  return std::nullopt;
}

// Best effort: it answers nothing, so a missing icon cannot hold back the capture. It needs an
// application key, a window system and the shared attempt budget, and does nothing when one is
// absent.
void CaptureService::cache_source_icon(const std::optional<window_info::SourceInfo>& source) {
  if (!source || !source->app_key || !parts_.window_info || !parts_.icon_attempts) return;
  icons::cache_with_budget(parts_.icon_folder, *source->app_key, *parts_.icon_attempts, *parts_.window_info,
                           kCaptureLog, "icon cache failed");
}

Observed CaptureService::observe() const {
  Observed observed;
  observed.captured_at = parts_.clock();
  if (parts_.window_info) observed.source = parts_.window_info->capture_source();
  return observed;
}

// The capture is taken by value because prepare moves its texts and paths into the row.
CaptureOutcome CaptureService::handle_capture(clipboard::ClipboardCapture capture,
                                              const std::vector<std::string>& types, PendingIdentity identity,
                                              std::optional<Observed> observed) {
  // An observation the caller already made is kept, so the row carries the time and application of
  // that moment and not of this call.
  if (!observed) observed = observe();
  std::optional<window_info::SourceInfo> source = std::move(observed->source);

  if (auto reason = gate(types, source)) {
    LOG_INFO(kCaptureLog, "capture.skipped reason={} app={}", skip_reason_text(*reason),
             field(source ? source->app_key : std::nullopt));
    return Skipped{*reason};
  }

  // Placed after the gate, so a refused application leaves no icon in the cache.
  cache_source_icon(source);

  const std::string id = parts_.id_generator();
  const std::int64_t captured_at = observed->captured_at;
  const std::string app = field(source ? source->app_key : std::nullopt);

  // The source is copied here because it is moved into the row below; an unknown one is classified
  // as an empty SourceInfo.
  auto content = prepare(capture, identity, id, app, source ? *source : window_info::SourceInfo{});
  // prepare has already logged the cause.
  if (!content) return Failed{};
  content->id = id;
  content->captured_at = captured_at;
  if (source) content->source = std::move(*source);
  return insert(*content);
}

// Waits for the file identities within a budget and answers one slot per file the job covers,
// empty where none arrived. Without a running job the list itself is empty, and the files are
// still stored.
std::vector<std::optional<storage::FileIdentity>> CaptureService::collect_identities(PendingIdentity& identity,
                                                                                     const std::string& id) {
  if (!identity.job) {
    LOG_INFO(kCaptureLog, "capture.files_identity id={} outcome={} recorded={} of={} elapsed_ms={} copy_mark={}", id,
             "not-started", 0, 0, 0, "not-started");
    return {};
  }

  // Stays "refused" when there are no drive grants as well as when mark_copy says no.
  std::string_view copy_mark = "refused";
  if (auto& grants = parts_.drive_grants) {
    if (grants->mark_copy(id, identity.drive_epoch)) copy_mark = "held";
  }

  std::vector<std::optional<storage::FileIdentity>> slots;
  std::string_view outcome;
  std::int64_t elapsed = 0;
  if (auto* running = std::get_if<file_preview::Running>(&*identity.job)) {
    slots.resize(running->count);
    for (;;) {
      // The budget runs from the start of the job, not from this call: a job begun 40 ms ago has
      // 40 ms less left. Incoming messages therefore never extend the wait, and the clamp turns an
      // overrun into a deadline of now.
      const std::int64_t remaining = std::max<std::int64_t>(kIdentityBudgetMs - elapsed_ms(running->started), 0);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(remaining);
      auto [status, message] = running->receiver->receive_until(deadline);
      if (status == file_preview::IdentityChannel::Status::Message) {
        // Each message carries its slot's index, so the order of arrival does not matter; an index
        // beyond the count is dropped.
        if (message->first < slots.size()) slots[message->first] = message->second;
        continue;
      }
      // A disconnected channel means that no more identities will come. After a timeout the slots
      // filled so far are kept.
      outcome = status == file_preview::IdentityChannel::Status::Disconnected ? "done" : "timed-out";
      break;
    }
    elapsed = elapsed_ms(running->started);
  } else {
    outcome = std::holds_alternative<file_preview::Saturated>(*identity.job) ? "saturated" : "spawn-failed";
  }
  // With three files and two identities found, the line reads recorded=2 of=3.
  const auto recorded = std::count_if(slots.begin(), slots.end(), [](const auto& s) { return s.has_value(); });
  LOG_INFO(kCaptureLog, "capture.files_identity id={} outcome={} recorded={} of={} elapsed_ms={} copy_mark={}", id,
           outcome, recorded, slots.size(), elapsed, copy_mark);
  return slots;
}

// Fills only the content; handle_capture adds the id, time and source. None means a needed file
// could not be written, and that is already logged.
std::optional<backend::CaptureInput> CaptureService::prepare(clipboard::ClipboardCapture& capture,
                                                             PendingIdentity& identity, const std::string& id,
                                                             const std::string& app,
                                                             const window_info::SourceInfo& source) {
  backend::CaptureInput input;

  if (auto* text = std::get_if<clipboard::TextCapture>(&capture)) {
    backend::CaptureText row;
    // Text that gets no classification is still stored, without formats, entities or an engine
    // version.
    if (auto classification = backend::classify_within_limit(parts_.classifier, text->text, source)) {
      row.formats = std::move(classification->formats);
      row.entities = std::move(classification->entities);
      row.engine_version = parts_.engine_version;
    } else {
      LOG_INFO(kCaptureLog, "capture.classification-skipped id={} bytes={}", id, text->text.size());
    }
    // Logged before the moves below, which would leave no size to report.
    LOG_INFO(kCaptureLog, "capture.success id={} kind=text bytes={} app={}", id, text->text.size(), app);
    row.text = std::move(text->text);
    row.html = std::move(text->html);
    row.rtf = std::move(text->rtf);
    input.content = std::move(row);
    return input;
  }

  if (auto* image = std::get_if<clipboard::ImageCapture>(&capture)) {
    // The file comes before the row, which stores the name returned here.
    auto name = blob::write_image_blob(parts_.blob_folder, id, mime_ext(image->mime), image->bytes);
    if (!name) {
      LOG_ERROR(kCaptureLog, "capture blob write failed id={}: {}", id, name.error().message);
      return std::nullopt;
    }
    LOG_INFO(kCaptureLog, "capture.success id={} kind=image bytes={} file={} app={}", id, image->bytes.size(),
             image->source_path ? "true" : "false", app);
    input.content = backend::CaptureImage{*name,        image->mime,   std::move(image->source_path),
                                          image->width, image->height, static_cast<std::int64_t>(image->bytes.size())};
    return input;
  }

  if (auto* files = std::get_if<clipboard::FilesCapture>(&capture)) {
    auto identities = collect_identities(identity, id);
    LOG_INFO(kCaptureLog, "capture.success id={} kind=files count={} app={}", id, files->paths.size(), app);
    input.content = backend::CaptureFiles{std::move(files->paths), std::move(identities)};
    return input;
  }

  // The remaining kind. A new kind of capture needs its own branch above this line, or std::get
  // throws.
  auto& object = std::get<clipboard::ObjectCapture>(capture);
  if (auto made = perms::create_private_dir(parts_.blob_folder); !made) {
    LOG_ERROR(kCaptureLog, "capture pboard write failed id={}: {}", id, made.error().message);
    return std::nullopt;
  }
  const std::string pboard_name = pboard::pboard_file_name(id);
  // The bundle of flavours is the object's content, so a failed write ends the capture.
  if (auto written = platform::write_private(parts_.blob_folder / pboard_name, pboard::serialize(object.flavours));
      !written) {
    LOG_ERROR(kCaptureLog, "capture pboard write failed id={}: {}", id, written.error().message);
    return std::nullopt;
  }

  backend::CaptureObject row;
  row.bundle_path = pboard_name;
  // The sum of the flavours' data, without the preview: flavours of 10 and 20 bytes count as 30.
  for (const auto& f : object.flavours) row.byte_size += static_cast<std::int64_t>(f.data.size());
  if (object.preview) {
    auto name = blob::write_image_blob(parts_.blob_folder, id, mime_ext(object.preview->mime), object.preview->bytes);
    if (name) {
      row.preview_path = *name;
      row.preview_mime = object.preview->mime;
      row.preview_width = object.preview->width;
      row.preview_height = object.preview->height;
    } else {
      // The preview is optional: the object is kept without one, and its preview fields stay
      // unset.
      LOG_WARN(kCaptureLog, "capture preview write failed id={}: {}", id, name.error().message);
    }
  }
  std::size_t text_chars = 0;
  if (object.text) {
    // The bundle reader already capped the text's length.
    auto classification = parts_.classifier(object.text->text, source);
    // Unlike the text branch, only the entities are taken over; the formats are dropped.
    row.entities = std::move(classification.entities);
    row.engine_version = parts_.engine_version;
    // Counted before the text is moved into the row.
    text_chars = utf8::char_count(object.text->text);
    row.text = std::move(object.text->text);
    row.text_type = std::move(object.text->uti);
  }
  row.label_type = object.label;
  LOG_INFO(kCaptureLog,
           "capture.success id={} kind=object flavors={} bytes={} preview={} text_uti={} text_chars={} label={} app={}",
           id, object.flavours.size(), row.byte_size, row.preview_path ? "true" : "false", field(row.text_type),
           text_chars, field(row.label_type), app);
  input.content = std::move(row);
  return input;
}

// The last step, and the only one that reaches the history. Captured is answered only after the
// backend accepted the row.
CaptureOutcome CaptureService::insert(const backend::CaptureInput& input) {
  if (auto inserted = parts_.backend->insert_capture(input); !inserted) {
    LOG_ERROR(kCaptureLog, "capture insert failed id={}: {}", input.id, inserted.error().message());
    return Failed{};
  }
  return Captured{input.id};
}

}  // namespace tervo::capture
