/*
 * Keeps one process-wide list of the live memos: constructing a memo adds it, destroying it
 * removes it, and a release pass walks the list under the same mutex.
 */
#include "engine/src/text/text_memo.h"

#include <algorithm>
#include <vector>

namespace tervo::engine::text_scan {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<KeptScan*> memos;
};

Registry& registry() {
  static Registry* all = new Registry;  // memos are static: it outlives them all
  return *all;
}

}  // namespace

KeptScan::KeptScan() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.memos.push_back(this);
}

KeptScan::~KeptScan() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.memos, this);
}

bool release_idle_memos() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  bool dropped = false;
  // The call stands left of `||` so no memo is skipped after the first drop.
  for (KeptScan* memo : r.memos) dropped = memo->release_if_idle() || dropped;
  return dropped;
}

}  // namespace tervo::engine::text_scan
