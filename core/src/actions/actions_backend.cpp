/*
 * Turns an item id and a list of action ids into a stored or previewed result. Applying and
 * previewing load the item, pick the text the chain starts from, and hand both to run_chain;
 * saving an edit runs no chain and uses the ids just to decide whether the new text still stands
 * for its file. Applying and saving then store a derived item, and the set of document-dropping
 * ids built in the constructor decides whether that item keeps a file name, BOM and mode. The
 * loading helpers take a connection lock and release it on return, so none of those locks is held
 * while a chain runs.
 */
#include "core/src/actions/actions_backend.h"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "base/log.h"
#include "core/src/logging/format.h"
#include "core/src/services/async_runtime.h"
#include "core/src/settings/privacy_settings.h"
#include "core/src/settings/settings.h"
#include "core/src/util/json_decode.h"
#include "engine/src/core/offsets.h"

namespace tervo::dto {

// The position in the array is the meaning of the number, because catalog() casts the engine's
// category straight to it. Inserting a name in the middle would rename the categories after it.
// For example 4 gives "export", while 5 fails the size test and gives "format".
std::string_view catalog_category_text(std::uint8_t category) {
  static constexpr std::array<std::string_view, 5> kNames{"format", "privacy", "text", "data", "export"};
  return category < kNames.size() ? kNames[category] : kNames[0];
}

json::Value ActionCatalogEntryDto::to_json() const {
  json::Array ids(action_ids.begin(), action_ids.end());
  json::Array list;
  list.reserve(examples.size());
  for (const auto& e : examples) {
    json::Object example;
    example.set("actionId", json::Value(e.action_id));
    example.set("label", json::Value(e.label));
    example.set("before", json::Value(e.before));
    example.set("after", json::Value(e.after));
    list.push_back(json::Value(std::move(example)));
  }
  json::Object out;
  out.set("id", json::Value(id));
  out.set("label", json::Value(label));
  out.set("description", json::Value(description));
  out.set("category", json::Value(catalog_category_text(category)));
  out.set("actionIds", json::Value(std::move(ids)));
  out.set("safetyCritical", json::Value(safety_critical));
  out.set("examples", json::Value(std::move(list)));
  return json::Value(std::move(out));
}

}  // namespace tervo::dto

namespace tervo::actions {
namespace {

constexpr std::string_view kActionsBackendLog = "tervo_lib::actions";

}  // namespace

// Works in a single pass over the input, so the "&" of an entity it has just written is not
// escaped again: "a<b&c" becomes "a&lt;b&amp;c". Quotes pass through unchanged.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The prefix turns the provider's bare ids into the full form that parse_action_id accepts, so an
// example can be matched with the actionIds of its catalogue row.
std::vector<dto::ActionExampleDto> example_dtos(const std::vector<engine::ActionExample>& examples,
                                                std::string_view prefix) {
  std::vector<dto::ActionExampleDto> out;
  out.reserve(examples.size());
  for (const auto& e : examples) {
    out.push_back({fmt::format("{}:{}", prefix, e.action_id), e.label, e.before, e.after});
  }
  return out;
}

ActionsBackend::ActionsBackend(db::ConnectionRef writer, db::ConnectionRef reader_1, db::ConnectionRef reader_2,
                               std::shared_ptr<backend::Backend> backend,
                               std::shared_ptr<const engine::TervoEngine> engine, HostRegistry registry,
                               std::string engine_version, DisabledSource disabled_source,
                               SpawnBackground spawn_background)
    : registry_(std::make_shared<const HostRegistry>(std::move(registry))),
      engine_version_(std::move(engine_version)),
      writer_(std::move(writer)),
      reader_1_(std::move(reader_1)),
      reader_2_(std::move(reader_2)),
      backend_(std::move(backend)),
      engine_(std::move(engine)),
      disabled_source_(std::move(disabled_source)),
      spawn_background_(std::move(spawn_background)) {
  // Tests the member and not the parameter, which the initialiser list has already moved from. An
  // empty function here means the caller gave no runner of its own.
  if (!spawn_background_) {
    spawn_background_ = [](std::function<void()> job) {
      // Detached: nobody waits for the job's outcome.
      (void)async_runtime().spawn_blocking(std::move(job));
    };
  }
  // The flag belongs to a provider entry and covers each action id in it. Ids are stored with the
  // "engine:" prefix because chains are compared by full id. No host id gets in, so a host step
  // never drops the document by this set.
  StringSet dropping;
  for (const auto& entry : engine_->list_actions()) {
    if (entry.keeps_document) continue;
    for (const auto& id : entry.action_ids) dropping.insert("engine:" + id);
  }
  // Shared as const, so each ChainDeps can hold the set without copying it.
  document_dropping_ids_ = std::make_shared<const StringSet>(std::move(dropping));
}

// An engine row groups the action ids of one provider under the provider's id. That row id, not an
// action id, is what next_actions looks up in the disabled set.
std::vector<dto::ActionCatalogEntryDto> ActionsBackend::catalog() const {
  std::vector<dto::ActionCatalogEntryDto> out;
  for (const auto& entry : engine_->list_actions()) {
    dto::ActionCatalogEntryDto row;
    row.id = "engine:" + entry.id;
    row.label = entry.label;
    row.description = entry.description;
    row.category = static_cast<std::uint8_t>(entry.category);
    for (const auto& id : entry.action_ids) row.action_ids.push_back("engine:" + id);
    row.safety_critical = entry.safety_critical;
    row.examples = example_dtos(entry.examples, "engine");
    out.push_back(std::move(row));
  }
  for (const auto& provider : registry_->providers()) {
    dto::ActionCatalogEntryDto row;
    row.id = "host:" + std::string(provider->id());
    row.label = std::string(provider->catalog_label());
    row.description = std::string(provider->description());
    row.category = provider->category();
    // A host provider is a single action, so its row id doubles as its only action id. The id must
    // be assigned before this line.
    row.action_ids = {row.id};
    row.safety_critical = false;
    row.examples = example_dtos(provider->examples(), "host");
    out.push_back(std::move(row));
  }
  return out;
}

// Asks the source again on each call, so a change in what it returns counts from the next chain
// on. Without a source nothing is disabled, and duplicate ids collapse in the set.
StringSet ActionsBackend::disabled_set() const {
  StringSet out;
  if (!disabled_source_) return out;
  for (auto& id : disabled_source_()) out.insert(std::move(id));
  return out;
}

// The disabled ids are a snapshot for one run, and the other members are shared pointers.
ChainDeps ActionsBackend::chain_deps() const {
  return ChainDeps{engine_, registry_, disabled_set(), document_dropping_ids_};
}

std::expected<void, HostError> ActionsBackend::validate_restored_chain(
    const dto::ClipboardItemDto& item, const file_content::FileText* file_text,
    const std::vector<std::string>& action_ids, const std::optional<dto::RawWindowInfo>& target_window) const {
  // A file text that was passed in wins over the item's own text. The view borrows from one of the
  // two arguments, so nothing may outlive this call with it.
  std::optional<std::string_view> text = file_text ? std::optional<std::string_view>(file_text->text) : item_text(item);
  const std::uint32_t mode = file_text ? file_text->mode : 0;
  const std::uint8_t bom = file_text ? (file_text->bom ? 1 : 0) : kNoSourceFile;
  // Uses the same check run_chain makes before its first step, and throws the prepared steps away.
  // No action is executed.
  auto prepared =
      prepare(*engine_, *registry_, item, text, mode, bom, action_ids, target_window, dto::Surface::SmartPaste);
  if (!prepared) return std::unexpected(prepared.error());
  return {};
}

// The result has two layers: the outer one is a failed read, the inner one is empty when no row
// has the id. Both end as errors here, so callers can use the item without a further test.
std::expected<dto::ClipboardItemDto, HostError> ActionsBackend::load_item(std::string_view item_id) const {
  auto conn = reader_1_->lock();
  auto item = storage::get_without_alternates(*conn, item_id);
  if (!item) return std::unexpected(item.error());
  if (!*item)
    return std::unexpected(HostError::not_found(fmt::format("item {} not found", json_decode::short_prefix(item_id))));
  return std::move(**item);
}

// Compares full ids exactly. An empty chain keeps the document, which is how an edit saved without
// any action stays tied to its file.
bool ActionsBackend::keeps_document(const std::vector<std::string>& action_ids) const {
  for (const auto& id : action_ids) {
    if (document_dropping_ids_->contains(id)) return false;
  }
  return true;
}

std::expected<std::optional<RememberedFile>, HostError> ActionsBackend::remembered_file(
    const dto::ClipboardItemDto& item) const {
  const auto* text = std::get_if<dto::TextItem>(&item.item);
  // Only a text item that names a source file can have a row worth reading, so other items return
  // before the reader 2 lock is taken.
  if (!text || !text->source_file_name) return std::nullopt;
  auto conn = reader_2_->lock();
  auto row =
      storage::row_for_id(*conn, "SELECT file_name, bom, mode FROM item_source_files WHERE item_id = ?", item.id());
  if (!row) return std::unexpected(row.error());
  // A missing row is a normal answer and means there is no remembered file. A row with an
  // unreadable column is an error instead.
  if (!*row) return std::nullopt;
  auto name = (*row)->get_text(0);
  auto bom = (*row)->get_int(1);
  auto mode = (*row)->get_int(2);
  if (!name || !bom || !mode) return std::unexpected(HostError::storage("item_source_files row is not readable"));
  return RememberedFile{std::move(*name), *bom != 0, static_cast<std::uint32_t>(*mode)};
}

// The writer lock is held from reading the cursor to saving it, so nobody else using this lock can
// move the cursor in between. It must run before the derived row is inserted, or most_recent_id
// could answer with that new row.
void ActionsBackend::pin_summon_target() const {
  auto conn = writer_->lock();
  const auto cursor = settings::read_json(*conn, settings::kClipboardCursorKey, std::optional<std::string>());
  if (cursor) {
    auto found = storage::get_list_shape(*conn, *cursor);
    if (!found) {
      LOG_WARN(kActionsBackendLog, "summon pin before an export's row failed: {}", found.error().message());
      return;
    }
    // A cursor that still points at an existing row is left alone. A cursor whose row is gone is
    // treated like an unset one and replaced by the newest id.
    if (*found) return;
  }
  auto newest = storage::most_recent_id(*conn);
  if (!newest) {
    LOG_WARN(kActionsBackendLog, "summon pin before an export's row failed: {}", newest.error().message());
    return;
  }
  if (!*newest) return;
  if (auto written = settings::save_clipboard_cursor(*conn, **newest); !written) {
    LOG_WARN(kActionsBackendLog, "summon pin before an export's row failed: {}", written.error().message());
  }
}

// The first action alone decides whether the file is read. An empty result means that run_chain
// starts from the item's own text, if it has one; a malformed first id or an unknown host action
// also ends here, and prepare then refuses it with a proper message.
std::expected<std::optional<file_content::FileText>, HostError> ActionsBackend::content_for_chain(
    const dto::ClipboardItemDto& item, const std::vector<std::string>& action_ids) const {
  const auto* files = std::get_if<dto::FilesItem>(&item.item);
  if (!files || files->paths.size() != 1 || action_ids.empty()) return std::nullopt;
  auto first = parse_action_id(action_ids.front());
  if (!first) return std::nullopt;
  if (first->provider == ProviderKind::Host) {
    const auto* provider = registry_->find(first->bare_id);
    // A provider that reads the row itself has no use for the file's text, so the file is not
    // opened for it.
    if (!provider || provider->reads_row() || !provider->applies_to_kind(dto::ItemKind::Files)) return std::nullopt;
  }
  auto read = file_text(item.id());
  if (!read) return std::unexpected(read.error());
  if (auto* text = std::get_if<file_content::FileText>(&*read)) return std::move(*text);
  // The chain needed the text, so a file that cannot supply it stops the call here instead of
  // letting the chain run without text.
  return std::unexpected(HostError::invalid_state("file-changed"));
}

namespace {

// The HTML form of a fenced code block result.
std::optional<std::string> alt_html(const std::optional<std::string>& text, const engine::CodeBlockInfo& block) {
  // Strips the fence from the result. For "```js\nlet a;\n```" the first line goes, then the
  // closing fence, then the newline before it, which leaves "let a;". Without a code block from
  // the chain there is no HTML form at all.
  if (!text || !block) return std::nullopt;
  std::string_view code = *text;
  if (const auto nl = code.find('\n'); nl != std::string_view::npos) code.remove_prefix(nl + 1);
  if (code.size() >= 3 && code.ends_with("```")) {
    code.remove_suffix(3);
    if (code.ends_with('\n')) code.remove_suffix(1);
  }
  if (block->language) {
    return fmt::format(R"(<pre><code class="language-{}">{}</code></pre>)", html_escape(*block->language),
                       html_escape(code));
  }
  return fmt::format("<pre><code>{}</code></pre>", html_escape(code));
}

}  // namespace

std::expected<dto::ApplyResultDto, HostError> ActionsBackend::apply(
    std::string_view item_id, const std::vector<std::string>& action_ids,
    const std::optional<dto::RawWindowInfo>& target_window, dto::Surface surface) const {
  auto item = load_item(item_id);
  if (!item) return std::unexpected(item.error());
  // The file is read before the chain runs, because its text, mode and BOM are inputs of the first
  // step.
  auto file = content_for_chain(*item, action_ids);
  if (!file) return std::unexpected(file.error());
  auto own_file = remembered_file(*item);
  if (!own_file) return std::unexpected(own_file.error());
  const auto deps = chain_deps();
  // The run holds references and pointers into item, file and own_file, so these locals must stay
  // alive and unmoved until run_chain returns. The last value, true, makes the steps execute for
  // real.
  const ChainRun run{*item,
                     *file ? &**file : nullptr,
                     *own_file ? (*own_file)->mode : 0,
                     *own_file ? static_cast<std::uint8_t>((*own_file)->bom ? 1 : 0) : kNoSourceFile,
                     action_ids,
                     target_window,
                     surface,
                     true};
  auto chain = run_chain(deps, run);
  if (!chain) return std::unexpected(chain.error());

  const bool pasted = std::ranges::any_of(
      chain->artifacts, [](const dto::ApplyArtifact& a) { return std::holds_alternative<dto::PastedAsFile>(a); });
  // exported_text is set only when an export made an artifact after at least one earlier step. A
  // derived row will then follow, so the cursor is pinned first. A result pasted as a file leaves
  // the cursor as it is.
  if (chain->had_text && !pasted && chain->exported_text) pin_summon_target();

  std::optional<RememberedFile> remembered;
  // A chain that drops the document leaves this empty, so the derived text is stored without a
  // file. Otherwise the file just read supplies the BOM and mode, and failing that, the file the
  // text item already remembered.
  if (keeps_document(action_ids)) {
    auto single = single_file_name(*item);
    if (single && *file) {
      remembered = RememberedFile{*single, (*file)->bom, (*file)->mode};
    } else {
      remembered = *own_file;
    }
  }
  std::optional<std::string> derived_id;
  // An export step clears the chain's text, so the text it was given is taken instead. This is a
  // reference into chain, not a copy, so the row must be stored before chain->text is moved out
  // below.
  const std::optional<std::string>& derived_text = chain->text ? chain->text : chain->exported_text;
  // An export that is the sole step sets neither text, so it stores nothing. An item that had no
  // text to begin with gets no derived row either, even if a step produced one.
  if (derived_text && chain->had_text) {
    auto id = classify_and_insert_derived(*item, *derived_text, target_window, false, remembered);
    if (!id) return std::unexpected(id.error());
    derived_id = std::move(*id);
  }
  LOG_DEBUG(kActionsBackendLog, "actions.apply id={} chain_len={} derivative={} artifacts={}", item_id,
            action_ids.size(), logging::format::opt_text(derived_id), chain->artifacts.size());

  dto::ApplyResultDto out;
  // Reads chain->text, so it has to come before the move on the next line.
  out.alt_html = alt_html(chain->text, chain->code_block);
  out.text = std::move(chain->text);
  if (!chain->artifacts.empty()) out.artifacts = std::move(chain->artifacts);
  if (!chain->warnings.empty()) out.warnings = std::move(chain->warnings);
  return out;
}

std::expected<dto::PreviewResultDto, HostError> ActionsBackend::preview(
    std::string_view item_id, const std::vector<std::string>& action_ids,
    const std::optional<dto::RawWindowInfo>& target_window, dto::Surface surface) const {
  auto item = load_item(item_id);
  if (!item) return std::unexpected(item.error());
  auto file = content_for_chain(*item, action_ids);
  if (!file) return std::unexpected(file.error());
  const auto deps = chain_deps();
  // The item's own mode and BOM are given as "no source file", but when a file was read run_chain
  // takes both from it. The last value, false, keeps exports from being executed.
  const ChainRun run{*item, *file ? &**file : nullptr, 0, kNoSourceFile, action_ids, target_window, surface, false};
  auto chain = run_chain(deps, run);
  if (!chain) return std::unexpected(chain.error());

  bool only_exports = true;
  for (const auto& id : action_ids) {
    auto parsed = parse_action_id(id);
    const HostActionProvider* provider =
        parsed && parsed->provider == ProviderKind::Host ? registry_->find(parsed->bare_id) : nullptr;
    if (!provider || provider->kind() != HostActionProvider::Kind::Export) {
      only_exports = false;
      break;
    }
  }
  if (only_exports) {
    for (auto& t : chain->per_step_texts) t.reset();
    chain->text.reset();
    chain->result_formats.reset();
  }

  dto::PreviewResultDto out;
  std::optional<std::vector<engine::Entity>> entities;
  // The offsets are converted against the very text they index, so this must happen before the
  // text is moved into the result. With no text, as after a lone export, no entities are given.
  if (chain->text && chain->result_entities) {
    entities = engine::entities_with_utf16_offsets(*chain->result_entities, *chain->text);
  }
  // The entities go to one of two places, never both. For a file, file_content is set even when
  // there are no entities, which tells the caller that the chain began from the file's text.
  if (*file) {
    out.file_content = dto::FileContentDto{std::move(entities)};
  } else {
    out.result_entities = std::move(entities);
  }
  out.text = std::move(chain->text);
  if (!chain->warnings.empty()) out.warnings = std::move(chain->warnings);
  out.per_step_warnings = std::move(chain->per_step_warnings);
  out.per_step_next_actions = std::move(chain->per_step_next_actions);
  out.per_step_texts = std::move(chain->per_step_texts);
  if (chain->result_formats) out.result_formats = engine::format_signals_to_json(*chain->result_formats);
  out.export_labels = std::move(chain->export_labels);
  return out;
}

// The text comes from the user, so the chain is not run again. The parent's kind decides what the
// new item inherits: a text item passes on its secret mark, and a file or remembered file passes
// on its name, BOM and mode when the chain keeps the document.
std::expected<dto::ClipboardItemDto, HostError> ActionsBackend::save_edit(
    std::string_view item_id, std::string_view text, const std::vector<std::string>& action_ids,
    const std::optional<dto::RawWindowInfo>& target_window, dto::Surface surface) const {
  auto item = load_item(item_id);
  if (!item) return std::unexpected(item.error());
  const bool keeps = keeps_document(action_ids);
  std::string to_store(text);
  std::optional<RememberedFile> remembered;
  bool secret = false;
  switch (item->kind()) {
    case dto::ItemKind::Text: {
      const auto& t = std::get<dto::TextItem>(item->item);
      secret = t.manual_secret;
      // The edited text is fitted to the line ends of the parent's text only while it still stands
      // for a file. Otherwise it is stored as it came.
      if (keeps && t.source_file_name) to_store = file_content::with_line_ends_of(t.text, text);
      if (keeps) {
        auto own = remembered_file(*item);
        if (!own) return std::unexpected(own.error());
        remembered = std::move(*own);
      }
      break;
    }
    case dto::ItemKind::Files: {
      auto name = single_file_name(*item);
      if (!name) return std::unexpected(HostError::invalid_argument("save_edit parent must be one file"));
      if (keeps) {
        auto read = file_text(item->id());
        if (!read) return std::unexpected(read.error());
        if (const auto* file = std::get_if<file_content::FileText>(&*read)) {
          to_store = file_content::with_line_ends_of(file->text, text);
          remembered = RememberedFile{*name, file->bom, file->mode};
        } else {
          // The file can no longer be read as text, but the edit is still saved under its name. It
          // gets no BOM and mode 0600, which is read and write for the owner alone.
          remembered = RememberedFile{*name, false, 0600};
        }
      }
      break;
    }
    default:
      // Other kinds are refused here, even an object item that carries text and could start a
      // chain.
      return std::unexpected(HostError::invalid_argument(
          fmt::format("save_edit parent must be a text item or one file, got {}", dto::kind_label(item->kind()))));
  }
  auto new_id = classify_and_insert_derived(*item, to_store, target_window, secret, remembered);
  if (!new_id) return std::unexpected(new_id.error());

  // The lambda limits the writer lock to these reads, so it is released before the log line. The
  // new row is read through the writer connection and not through a reader.
  std::expected<dto::ClipboardItemDto, HostError> answer = [&]() -> std::expected<dto::ClipboardItemDto, HostError> {
    auto conn = writer_->lock();
    auto shape = storage::get_list_shape(*conn, *new_id);
    if (!shape) return std::unexpected(shape.error());
    if (!*shape) return std::unexpected(HostError::internal(fmt::format("saved edit row {} not readable", *new_id)));
    const auto* t = std::get_if<dto::TextItem>(&(*shape)->item);
    // The list shape is read first so that an oversized text is answered without loading it in
    // full.
    if (t && t->oversized) return std::move(**shape);
    auto full = storage::get_without_alternates(*conn, *new_id);
    if (!full) return std::unexpected(full.error());
    // Falls back to the list shape when the full read finds no row, because the edit is already
    // stored by then.
    return *full ? std::move(**full) : std::move(**shape);
  }();
  if (!answer) return answer;
  LOG_DEBUG(kActionsBackendLog, "actions.save_edit id={} text_len={} derivative={} surface={}", item_id, text.size(),
            *new_id, dto::surface_name(surface));
  return answer;
}

}  // namespace tervo::actions
