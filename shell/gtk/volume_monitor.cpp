/*
 * Turns GIO's mount signals into platform volume events for registered observers. The constructor
 * records the mounts already present, then connects handlers that keep this name table current and
 * call raise() when there is something to report. The mutex guards the observer list alone; the
 * name table is used without a lock.
 */
#include "shell/gtk/volume_monitor.h"

#include <map>
#include <string>

#include <gio/gio.h>

namespace tervo::shell::gtk {

// The monitor, its signal connections and the last name of each mount.
struct GioVolumeEvents::Monitor {
  GVolumeMonitor* monitor = nullptr;
  std::vector<gulong> handlers;
  // Keys are bare addresses that hold no reference; they serve for lookup and are not
  // dereferenced.
  std::map<GMount*, std::string> names;
  GioVolumeEvents* owner = nullptr;
};

namespace {

std::string mount_name_of(GMount* mount) {
  gchar* name = g_mount_get_name(mount);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

void on_mount_added(GVolumeMonitor*, GMount* mount, gpointer data) {
  auto* state = static_cast<GioVolumeEvents::Monitor*>(data);
  state->names[mount] = mount_name_of(mount);
  state->owner->raise(platform::VolumeEvent::Mounted);
}

void on_mount_removed(GVolumeMonitor*, GMount* mount, gpointer data) {
  auto* state = static_cast<GioVolumeEvents::Monitor*>(data);
  state->names.erase(mount);
  state->owner->raise(platform::VolumeEvent::Unmounted);
}

// A mount changes for many reasons; only a new name is a rename.
void on_mount_changed(GVolumeMonitor*, GMount* mount, gpointer data) {
  auto* state = static_cast<GioVolumeEvents::Monitor*>(data);
  std::string name = mount_name_of(mount);
  auto [at, added] = state->names.try_emplace(mount, name);
  // A mount not yet in the table is recorded silently. With "USB" stored, a change to "Backup"
  // raises Renamed once; another change still named "Backup" raises nothing.
  if (added || at->second == name) return;
  at->second = std::move(name);
  state->owner->raise(platform::VolumeEvent::Renamed);
}

}  // namespace

GioVolumeEvents::GioVolumeEvents(std::shared_ptr<platform::VolumeEvents> second_source)
    : second_(std::move(second_source)), monitor_(std::make_unique<Monitor>()) {
  monitor_->owner = this;
  monitor_->monitor = g_volume_monitor_get();
  if (!monitor_->monitor) return;
  // Without these starting names, the first rename of an existing mount would count as new and go
  // unreported.
  GList* mounts = g_volume_monitor_get_mounts(monitor_->monitor);
  for (GList* at = mounts; at; at = at->next) {
    auto* mount = static_cast<GMount*>(at->data);
    monitor_->names[mount] = mount_name_of(mount);
  }
  g_list_free_full(mounts, g_object_unref);
  monitor_->handlers = {
      g_signal_connect(monitor_->monitor, "mount-added", G_CALLBACK(on_mount_added), monitor_.get()),
      g_signal_connect(monitor_->monitor, "mount-removed", G_CALLBACK(on_mount_removed), monitor_.get()),
      g_signal_connect(monitor_->monitor, "mount-changed", G_CALLBACK(on_mount_changed), monitor_.get()),
  };
}

GioVolumeEvents::~GioVolumeEvents() {
  if (!monitor_->monitor) return;
  // The handlers hold a raw pointer to monitor_, and GIO's shared monitor can outlive this
  // reference, so they must go first.
  for (gulong handler : monitor_->handlers) g_signal_handler_disconnect(monitor_->monitor, handler);
  g_object_unref(monitor_->monitor);
}

void GioVolumeEvents::observe(std::function<void(platform::VolumeEvent)> observer) {
  // Gets a copy, since the original is moved into the list below.
  if (second_) second_->observe(observer);
  std::lock_guard lock(mutex_);
  observers_.push_back(std::move(observer));
}

void GioVolumeEvents::raise(platform::VolumeEvent event) {
  std::vector<std::function<void(platform::VolumeEvent)>> observers;
  {
    std::lock_guard lock(mutex_);
    // Calling a copy outside the lock lets an observer call observe() without deadlock; one added
    // then hears later events only.
    observers = observers_;
  }
  for (auto& observer : observers) observer(event);
}

}  // namespace tervo::shell::gtk
