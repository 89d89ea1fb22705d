/*
 * Keeps the count of running jobs under each gate's cap and puts each admitted job on a detached
 * thread. start_bounded calls reserve before spawn_named; the matching release comes when the
 * work's captures are destroyed.
 */
#include "core/src/previews/bounded.h"

#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>

#include "base/log.h"

namespace tervo::file_preview {

WorkerGate CAPTURE_PROBE_GATE{"tervo-capture-stat", 4};
WorkerGate PREVIEW_PROBE_GATE{"tervo-preview-read", 8};
WorkerGate THUMBNAIL_JOB_GATE{"tervo-thumbnail", 26};
WorkerGate PASTE_PROBE_GATE{"tervo-paste-stat", 4};

std::string_view start_failure_word(StartFailure failure) {
  return failure == StartFailure::Saturated ? "saturated" : "spawn-failed";
}

namespace detail {

bool reserve(WorkerGate& gate) {
  // A failed exchange reloads `current`, so the cap is tested again: with 3 of 4 places taken, one
  // of two racing callers gets the fourth and the other then reads 4 and is refused.
  unsigned current = gate.in_flight.load();
  do {
    if (current >= gate.cap) return false;
  } while (!gate.in_flight.compare_exchange_weak(current, current + 1));
  return true;
}

void release(WorkerGate& gate) { gate.in_flight.fetch_sub(1); }

bool spawn_named(const WorkerGate& gate, std::function<void()>& work) {
  // Linux keeps 15 bytes of a thread's name.
  std::string name = std::string(gate.name).substr(0, 15);
  try {
    std::thread thread([name = std::move(name), work = std::move(work)]() mutable {
      ::pthread_setname_np(::pthread_self(), name.c_str());
      work();
      // Drops the captures now, which frees the gate's place and closes the channel.
      work = nullptr;
    });
    thread.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void report_failure(const WorkerGate& gate, const char* what) {
  LOG_ERROR("process", "worker {} panicked: {}", gate.name, what ? what : "unknown failure");
}

}  // namespace detail
}  // namespace tervo::file_preview
