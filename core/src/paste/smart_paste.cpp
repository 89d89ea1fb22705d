/*
 * Keeps what the user was building in the popup across a dismissal: setters fill the live slots,
 * preserve or forget moves them into the preserved ones, and the restore calls hand them back.
 * Both dismissals copy live values out through the getters before locking a preserved slot, so no
 * two mutexes are held together. Restoring only reads; a kept value stays until clear_preserved or
 * until a later dismissal replaces or drops it.
 */
#include "core/src/paste/smart_paste.h"

namespace tervo::smart_paste {

SummonPayload SummonPayload::empty_payload(std::string_view reason, std::uint64_t seq) {
  json::Object out;
  out.set("reason", json::Value(reason));
  out.set("summonSeq", json::Value(static_cast<unsigned long long>(seq)));
  return SummonPayload{true, json::Value(std::move(out)), seq};
}

PopupCache::PopupCache(ClockMs clock) : clock_(std::move(clock)) {
  if (!clock_) {
    clock_ = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
}

void PopupCache::set_live_chain(std::optional<LiveChain> chain) {
  std::lock_guard lock(live_chain_mutex_);
  live_chain_ = std::move(chain);
}

void PopupCache::set_live_draft(std::optional<LiveDraft> draft) {
  std::lock_guard lock(live_draft_mutex_);
  live_draft_ = std::move(draft);
}

std::optional<LiveChain> PopupCache::live_chain() const {
  std::lock_guard lock(live_chain_mutex_);
  return live_chain_;
}

std::optional<LiveDraft> PopupCache::live_draft() const {
  std::lock_guard lock(live_draft_mutex_);
  return live_draft_;
}

void PopupCache::clear_live() {
  set_live_chain(std::nullopt);
  set_live_draft(std::nullopt);
}

void PopupCache::preserve() {
  const auto chain = live_chain();
  if (chain && !chain->chain.empty()) {
    const std::int64_t now = now_ms();
    std::lock_guard lock(preserved_chain_mutex_);
    preserved_chain_ = PreservedChain{*chain, now};
  }
  const auto draft = live_draft();
  // The live chain may have no steps here: its item alone decides, so a draft edited on a bare
  // item is kept although no chain is.
  if (chain && draft && chain->item_id == draft->item_id) {
    std::lock_guard lock(preserved_draft_mutex_);
    preserved_draft_ = *draft;
  }
  clear_live();
}

void PopupCache::forget() {
  {
    std::lock_guard lock(preserved_chain_mutex_);
    preserved_chain_.reset();
  }
  const auto chain = live_chain();
  const auto draft = live_draft();
  {
    std::lock_guard lock(preserved_draft_mutex_);
    // A draft for another item, or one without a live chain, also drops the draft kept earlier,
    // which preserve would leave in place.
    if (chain && draft && chain->item_id == draft->item_id) {
      preserved_draft_ = *draft;
    } else {
      preserved_draft_.reset();
    }
  }
  clear_live();
}

void PopupCache::clear_preserved() {
  {
    std::lock_guard lock(preserved_chain_mutex_);
    preserved_chain_.reset();
  }
  std::lock_guard lock(preserved_draft_mutex_);
  preserved_draft_.reset();
}

std::optional<std::vector<std::string>> PopupCache::restore_chain(std::string_view item_id,
                                                                  const std::optional<std::string>& app_key) const {
  const std::int64_t now = now_ms();
  std::lock_guard lock(preserved_chain_mutex_);
  if (!preserved_chain_) return std::nullopt;
  const auto& kept = *preserved_chain_;
  // App keys are compared as optionals, so a chain stashed without a key matches only a summon
  // without one.
  if (kept.chain.item_id != item_id || kept.chain.app_key != app_key) return std::nullopt;
  // An age of exactly 60000 ms still restores; 60001 does not.
  if (now - kept.preserved_at > kRestoreWindowMs) return std::nullopt;
  return kept.chain.chain;
}

std::optional<LiveDraft> PopupCache::restore_draft(std::string_view item_id) const {
  std::lock_guard lock(preserved_draft_mutex_);
  // Drafts carry no time or app key, so only the item is checked.
  if (!preserved_draft_ || preserved_draft_->item_id != item_id) return std::nullopt;
  return preserved_draft_;
}

}  // namespace tervo::smart_paste
