/*
 * Passes the Smart Paste page's calls on to the shared readiness, cache and session objects. Both
 * stash calls measure their arguments first; a breach is logged with a reason word and sizes, not
 * the contents, and the call returns with the cache untouched. Otherwise the values move into the
 * cache as one record.
 */
#include "core/src/ipc/smart_paste_commands.h"

#include <algorithm>

#include "base/log.h"
#include "core/src/windows/smart_paste_summon.h"

namespace tervo::commands {

namespace {

constexpr const char* kStashLogTarget = "tervo_lib::commands";

// The first limit the stash breaks, as its reason word.
std::optional<std::string_view> stash_over_limit(const std::string& item_id, const std::vector<std::string>& chain) {
  // The comparisons are strict: an id of 128 bytes and a chain of 32 entries pass, 129 bytes or 33
  // entries do not.
  if (item_id.size() > kStashMaxIdBytes) return "item-id-too-long";
  if (chain.size() > kStashMaxChain) return "chain-too-long";
  if (std::any_of(chain.begin(), chain.end(), [](const std::string& id) { return id.size() > kStashMaxIdBytes; })) {
    return "action-id-too-long";
  }
  return std::nullopt;
}

}  // namespace

json::Value smart_paste_notify_ready(const std::shared_ptr<smart_paste::PopupReadiness>& readiness) {
  return smart_paste::notify_ready(*readiness);
}

void smart_paste_notify_chain(const std::shared_ptr<smart_paste::PopupCache>& cache,
                              const std::shared_ptr<smart_paste::PopupSession>& session, std::string item_id,
                              std::vector<std::string> chain) {
  if (auto reason = stash_over_limit(item_id, chain)) {
    LOG_WARN(kStashLogTarget, "smart_paste.chain-stash-dropped reason={} len={} item_id_len={}", *reason, chain.size(),
             item_id.size());
    return;
  }
  // With no target in the session the chain is still stashed, just without an app key.
  std::optional<std::string> app_key;
  if (auto target = session->target()) app_key = target->app_key;
  cache->set_live_chain(smart_paste::LiveChain{std::move(item_id), std::move(chain), std::move(app_key)});
}

void smart_paste_notify_draft(const std::shared_ptr<smart_paste::PopupCache>& cache, std::string item_id,
                              std::optional<std::string> draft, std::vector<std::string> chain) {
  auto reason = stash_over_limit(item_id, chain);
  if (!reason && draft && draft->size() > kStashMaxDraftBytes) reason = "draft-too-long";
  if (reason) {
    LOG_WARN(kStashLogTarget, "smart_paste.draft-stash-dropped reason={} draft_len={} item_id_len={}", *reason,
             draft ? draft->size() : 0, item_id.size());
    return;
  }
  // This comes after the limits, so a call without a draft but with an over-long id is dropped and
  // clears nothing.
  if (!draft) {
    cache->set_live_draft(std::nullopt);
    return;
  }
  cache->set_live_draft(smart_paste::LiveDraft{std::move(item_id), std::move(*draft), std::move(chain)});
}

}  // namespace tervo::commands
