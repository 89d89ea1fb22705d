// The application's state registry: one shared object per type. A second
// registration of a type keeps the first object; a lookup of a type that was
// never registered finds nothing.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace tervo::shell {

class StateRegistry {
 public:
  // Registers `value` under its type; false (and `value` dropped) when the
  // type is registered already.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return entries_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The object registered for T, or null.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::type_index(typeid(T)));
    if (it == entries_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Drops every object (the end of the application's life).
  void clear() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(entries_);
    }
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> entries_;
};

}  // namespace tervo::shell
