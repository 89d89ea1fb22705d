// The offer for one item, the read of a copied file's text, and the
// derived-item writer.

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/log.h"
#include "core/src/actions/actions_backend.h"
#include "core/src/history/facets.h"
#include "core/src/previews/bounded.h"
#include "core/src/previews/file_checks.h"
#include "core/src/util/json_decode.h"
#include "engine/src/context/context_registry.h"
#include "engine/src/core/offsets.h"

namespace tervo::actions {
namespace {

constexpr std::string_view kProcessTarget = "tervo_lib::actions::process";
constexpr std::string_view kFileTarget = "tervo_lib::file_content";

// The budget covers the wait for a worker as well as the read, because file_text takes its start
// time before asking for one. Time spent on the database row is not counted.
constexpr auto kReadBudget = std::chrono::milliseconds(1500);

// The extension of a file name as the same-file pair and the labels see it.
std::optional<std::string> name_extension(std::string_view name) {
  // A name that begins with a dot yields everything after that dot, so ".bashrc" gives "bashrc".
  // Other names go by the last dot of their last path part: "docs/notes.tar.gz" gives "gz", while
  // "docs/README" gives nothing.
  if (name.size() > 1 && name.front() == '.') return std::string(name.substr(1));
  const auto slash = name.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "..") return std::nullopt;
  const auto dot = last.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(last.substr(dot + 1));
}

// The casts to unsigned char are needed because std::tolower is undefined for negative values,
// which a plain char holds for non-ASCII bytes on many platforms.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::expected<ActionsBackend::FileTextResult, HostError> ActionsBackend::file_text(std::string_view item_id) const {
  // The row is moved out of the inner block so that the reader lock is released before the file
  // read, which may take the whole budget and would otherwise hold up other users of this
  // connection.
  std::optional<storage::FilesRow> row;
  {
    auto conn = reader_2_->lock();
    auto read = storage::files_row_for(*conn, item_id);
    if (!read) return std::unexpected(read.error());
    row = std::move(*read);
  }
  // A missing row is an ineligible result and not an error; the error side carries storage
  // failures alone.
  if (!row) return FileTextResult(file_content::Ineligible::NotOnePath);
  const auto started = std::chrono::steady_clock::now();
  // The closure gathers each way the read can end into one value, so that the log line below
  // records refusals and timeouts as well as successes.
  auto outcome = [&]() -> FileTextResult {
    if (row->paths.size() != 1) return file_content::Ineligible::NotOnePath;
    // With no recorded identity there is no inode to hand to the read, so the item is refused
    // before a worker is taken.
    if (row->identities.empty() || !row->identities.front()) return file_content::Ineligible::Unrecorded;
    // The copied-file read shares the previews' gate and its cap of 8.
    // The recorded inode counts on the startup disk only.
    const file_content::ExpectedFile expected{file_preview::startup_device(), row->identities.front()->ino};
    auto receiver = file_preview::start_bounded<FileTextResult>(
        file_preview::PREVIEW_PROBE_GATE,
        [path = std::filesystem::path(row->paths.front()), expected](const file_preview::Emit<FileTextResult>& emit) {
          emit(0, file_content::read_bounded(path, expected));
        });
    if (!receiver) return file_content::Ineligible::NoWorker;
    // The deadline is a fixed point in time. If getting the worker took 200 ms, 1300 ms remain for
    // the read.
    auto received = receiver->receive_until(started + kReadBudget);
    using Received = file_preview::Channel<FileTextResult>::Status;
    if (received.status == Received::TimedOut) return file_content::Ineligible::TimedOut;
    // A channel that ends without a message counts as unreadable, which keeps it apart from a
    // worker that was merely too slow.
    if (received.status != Received::Message || !received.value) return file_content::Ineligible::Unreadable;
    return std::move(*received.value);
  }();
  LOG_DEBUG(kFileTarget, "file_content.read id={} outcome={} elapsed_ms={}", item_id,
            std::holds_alternative<file_content::FileText>(outcome)
                ? std::string_view("ok")
                : file_content::ineligible_name(std::get<file_content::Ineligible>(outcome)),
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  return outcome;
}

std::expected<dto::ProcessResultDto, HostError> ActionsBackend::process(
    std::string_view item_id, const file_content::FileText* file_text,
    const std::optional<dto::RawWindowInfo>& target_window, dto::Surface surface) const {
  // Loads the item in two steps under one lock: the list shape first, which tells whether the text
  // is oversized, then the full row if it is not. An oversized text is not classified below, so
  // its list shape is enough.
  std::optional<dto::ClipboardItemDto> item;
  {
    auto conn = reader_2_->lock();
    auto listed = storage::get_list_shape(*conn, item_id);
    if (!listed) return std::unexpected(listed.error());
    if (!*listed)
      return std::unexpected(
          HostError::not_found(fmt::format("item {} not found", json_decode::short_prefix(item_id))));
    const auto* t = std::get_if<dto::TextItem>(&(*listed)->item);
    if (t && t->oversized) {
      item = std::move(**listed);
    } else {
      auto full = storage::get_without_alternates(*conn, item_id);
      if (!full) return std::unexpected(full.error());
      // The lookups are separate queries, so a row found by the first can be gone by the second.
      // Both cases give the same not-found error.
      if (!*full)
        return std::unexpected(
            HostError::not_found(fmt::format("item {} not found", json_decode::short_prefix(item_id))));
      item = std::move(**full);
    }
  }
  const auto disabled = disabled_set();
  const auto source = source_window_of(*item);
  std::optional<engine::RawWindowInfo> target_engine;
  if (target_window) target_engine = engine_window_from(*target_window);
  const auto* text_item = std::get_if<dto::TextItem>(&item->item);
  const bool oversized = text_item && text_item->oversized;
  // File content supplied by the caller takes the place of the item's own text, both for detection
  // and in the context the providers see.
  const std::optional<std::string_view> text =
      file_text ? std::optional<std::string_view>(file_text->text) : item_text(*item);

  dto::ProcessResultDto out;
  out.item_kind = std::string(dto::kind_text(item->kind()));
  out.source = item->common().source;
  out.target = target_window;
  std::optional<engine::Detection> detection;
  std::optional<engine::AppContext> target;
  std::vector<dto::ActionDto> rows;
  // When there is no text, or it is oversized or above the cap, detection is skipped: formats and
  // entities keep their defaults and the rows come from the host providers alone.
  if (text && !oversized && !over_classify_cap(*text)) {
    detection = engine_->detect(engine::RawInput{std::string(*text), source, target_engine});
    out.formats = engine::format_signals_to_json(detection->formats);
    // UTF-16 positions differ from positions in the std::string: after "é " the byte position is 3
    // and the UTF-16 position is 2. The classification stored below is taken from the detection
    // itself, not from this converted list.
    out.entities = engine::entities_with_utf16_offsets(detection->entities, *text);
    target = detection->target;
    rows = next_actions(*engine_, *text, *detection, disabled);
    // Kinds other than text and object yield an empty optional, which compares unequal to
    // engine_version_ just like a row that was never classified. The reference extends the life of
    // the temporary that this expression produces.
    const auto& stored_version = text_item ? text_item->engine_version
                                 : std::holds_alternative<dto::ObjectItem>(item->item)
                                     ? std::get<dto::ObjectItem>(item->item).engine_version
                                     : std::optional<std::string>();
    // Files items are left out because the text detected for them can come from file_text, and
    // that result does not describe the stored row.
    if (item->kind() != dto::ItemKind::Files && stored_version != engine_version_) {
      backend::Classification classification{detection->formats, detection->entities};
      // The task owns copies of all it uses and does not capture this object, so it may outlive
      // the call and the caller's item_id buffer. The item's updated_at goes along as the state of
      // the row that this detection was based on.
      spawn_background_([backend = backend_, id = std::string(item_id), classification = std::move(classification),
                         version = engine_version_, seen = item->common().updated_at] {
        std::optional<dto::ClipboardItemDto> updated;
        {
          auto conn = backend->db().write->lock();
          auto written =
              backend::Backend::write_classification(backend->clock(), *conn, id, classification, version, seen);
          if (!written) {
            LOG_WARN(kProcessTarget, "actions.cache.setClassification-failed id={} {}", id, written.error().message());
            return;
          }
          // False means that nothing was written, so no update is announced.
          if (!*written) return;
          auto shape = storage::get_list_shape(*conn, id);
          if (!shape) {
            LOG_WARN(kProcessTarget, "actions.cache.setClassification-failed id={} {}", id, shape.error().message());
            return;
          }
          updated = std::move(*shape);
        }
        // The event is sent after the write lock is released, so a listener that needs the write
        // connection does not block on it.
        if (updated) backend->events().updated(*updated);
      });
    }
  } else if (target_engine) {
    // The target is resolved even without a detection, since the providers and the files-only
    // check below depend on it.
    target = engine::context::resolve_app_context(engine_->context_rules(), *target_engine);
  }

  const LabelContext label_context{[&]() -> std::optional<std::string> {
                                     if (!detection) return std::nullopt;
                                     for (const auto& f : detection->formats) {
                                       if (f.extension) return f.extension;
                                     }
                                     return std::nullopt;
                                   }(),
                                   source_file_name_of(*item), item->kind()};
  // The context points into locals of this method, so it is valid for this call only. The
  // byte-order-mark field has three states: 1 for a file with a mark, 0 for a file without one,
  // and kNoSourceFile when no file was read.
  const HostActionContext context{text,
                                  target_window ? &*target_window : nullptr,
                                  target ? &*target : nullptr,
                                  detection ? &*detection : nullptr,
                                  *item,
                                  file_text ? file_text->mode : 0,
                                  file_text ? static_cast<std::uint8_t>(file_text->bom ? 1 : 0) : kNoSourceFile,
                                  false,
                                  surface};
  for (const auto& provider : registry_->providers()) {
    // The prefixed id is the one matched against the disabled set and used in the pair rules
    // below, so provider "paste-as-file" is known there as "host:paste-as-file".
    const std::string id = "host:" + std::string(provider->id());
    if (disabled.contains(id) || !provider->applies_to_kind(item->kind()) || !provider->serves(surface) ||
        !provider->is_available(context)) {
      continue;
    }
    dto::ActionDto row;
    row.warnings = provider->warnings_for(context);
    if (row.warnings && row.warnings->empty()) row.warnings.reset();
    row.id = id;
    row.label = provider->label(label_context);
    row.priority = provider->priority(context);
    // The cast relies on both enums giving the same number to the same kind; change them together.
    row.kind = static_cast<dto::ActionDto::Kind>(provider->kind());
    row.pastes = provider->pastes();
    row.reads = provider->reads_row() ? dto::ActionDto::Reads::Row : dto::ActionDto::Reads::Text;
    row.solo = provider->solo();
    rows.push_back(std::move(row));
  }

  const auto has = [&](std::string_view id) { return std::ranges::any_of(rows, [&](auto& r) { return r.id == id; }); };
  const auto drop = [&](std::string_view id) { std::erase_if(rows, [&](auto& r) { return r.id == id; }); };
  // For a source named "notes.TXT" the extension matches "txt" whatever its case, so the file row
  // and the txt row would offer the same type. The txt row goes only if its counterpart is
  // present, so one of the pair remains.
  if (label_context.file_name) {
    if (auto ext = name_extension(*label_context.file_name); ext && iequals(*ext, "txt")) {
      if (has("host:paste-as-file")) drop("host:paste-as-txt-file");
      if (has("host:save-as-file")) drop("host:save-as-txt");
    }
  }
  // True only for a resolved target that lists the files capability and lacks the plain-text one;
  // an unknown target gives false.
  out.target_takes_files_only =
      target && std::ranges::find(target->capabilities, kFilesCapability) != target->capabilities.end() &&
      std::ranges::find(target->capabilities, kPlainTextCapability) == target->capabilities.end();
  // This runs after the duplicates are dropped, so the id named here belongs to a row that is
  // still offered. The plain file export is preferred over the txt one.
  if (out.target_takes_files_only && (file_text || (text_item && text_item->source_file_name))) {
    if (has("host:paste-as-file")) {
      out.files_only_target_export = "host:paste-as-file";
    } else if (has("host:paste-as-txt-file")) {
      out.files_only_target_export = "host:paste-as-txt-file";
    }
  }
  // The sort must be stable: equal priorities keep engine rows ahead of host rows, and host rows
  // in registry order. An engine row of 5 followed by host rows of 9 and 5 becomes host 9, engine
  // 5, host 5.
  std::ranges::stable_sort(rows, std::greater<>(), &dto::ActionDto::priority);
  out.actions = std::move(rows);
  out.reads_file_content = file_text != nullptr;
  return out;
}

std::expected<std::string, HostError> ActionsBackend::classify_and_insert_derived(
    const dto::ClipboardItemDto& parent, std::string_view text, const std::optional<dto::RawWindowInfo>& target_window,
    bool manual_secret, const std::optional<RememberedFile>& remembered_file) const {
  backend::Classification classification;
  std::optional<std::string> version;
  // Detection runs before the write lock is taken, so it does not hold up other writers. Text
  // above the cap is stored with an empty classification and no engine version.
  if (!over_classify_cap(text)) {
    std::optional<engine::RawWindowInfo> target;
    if (target_window) target = engine_window_from(*target_window);
    auto found = engine_->detect(engine::RawInput{std::string(text), source_window_of(parent), target});
    classification = {std::move(found.formats), std::move(found.entities)};
    version = engine_version_;
  }
  const std::string id = backend_->id_generator()();
  const std::int64_t now = backend_->clock()();

  std::optional<dto::ClipboardItemDto> added;
  {
    auto conn = backend_->db().write->lock();
    // Kind and source are read again under the write lock, so the new row inherits what the parent
    // holds now and not what the caller's copy says.
    auto parent_row = backend::fetch_kind_and_source(*conn, parent.id());
    if (!parent_row) return std::unexpected(parent_row.error());
    if (parent_row->kind != "text" && parent_row->kind != "files" && parent_row->kind != "object") {
      return std::unexpected(HostError::invalid_argument(
          fmt::format("insertDerived parent {} is {}, not text, object or files", parent.id(), parent_row->kind)));
    }
    auto formats = backend::to_json(classification.formats);
    if (!formats) return std::unexpected(formats.error());
    auto entities = backend::to_json(classification.entities);
    if (!entities) return std::unexpected(entities.error());
    const auto& src = parent_row->source;
    // The flag lives outside the closure so that it keeps its value if the closure runs again.
    // When the row for this id proves to be stored already, the closure succeeds without a second
    // insert.
    bool ran = false;
    auto written = sqlite::write_whole([&]() -> std::expected<void, HostError> {
      if (auto s = backend::stored_by_first_run(ran, *conn, id); !s || *s)
        return s ? std::expected<void, HostError>{} : std::unexpected(s.error());
      // The item, its facets and its source-file record share one transaction. An early return
      // leaves before the commit, so none of them is stored without the others.
      auto tx = sqlite::Transaction::begin(*conn);
      if (!tx) return std::unexpected(sqlite::to_host_error(tx.error()));
      // Kind, pinned and the two alternates are literals; the 14 bound values follow the
      // placeholders in order. A new column needs its placeholder and argument at the same
      // position.
      auto inserted = conn->execute(
          "INSERT INTO items (id, kind, source_app_name, source_app_key, source_window_title, source_url, "
          "captured_at, updated_at, pinned, text_preview, text_content, text_alt_html, text_alt_rtf, manual_secret, "
          "formats_json, entities_json, engine_version, parent_id) "
          "VALUES (?, 'text', ?, ?, ?, ?, ?, ?, 0, ?, ?, NULL, NULL, ?, ?, ?, ?, ?)",
          id, src.app_name, src.app_key, src.window_title, src.url, now, now, storage::text_preview_for(text), text,
          static_cast<std::int64_t>(manual_secret ? 1 : 0), *formats, *entities, version, parent.id());
      if (!inserted) return std::unexpected(sqlite::to_host_error(inserted.error()));
      if (auto r = facets::recompute_facets(*conn, id, classification.formats, classification.entities); !r) {
        return std::unexpected(r.error());
      }
      if (remembered_file) {
        const storage::SourceFile file{remembered_file->file_name, remembered_file->mode, remembered_file->bom};
        if (auto r = storage::insert_source_file(*conn, id, file); !r) return std::unexpected(r.error());
      }
      if (auto r = tx->commit(); !r) return std::unexpected(sqlite::to_host_error(r.error()));
      return {};
    });
    if (!written) return std::unexpected(written.error());
    auto shape = storage::get_list_shape(*conn, id);
    if (!shape) return std::unexpected(shape.error());
    added = std::move(*shape);
  }
  // Announced once the lock is released and the row is committed, so listeners can read it.
  if (added) backend_->events().added(*added);
  return id;
}

}  // namespace tervo::actions
