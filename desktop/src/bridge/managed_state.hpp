#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace quillon {

// Process-wide state objects registered once with the application and looked
// up by type by commands and hooks. An object that is not registered (yet)
// is absent, which hooks treat as nothing to do.
class ManagedState {
 public:
  // Registers the object of type T; a second registration of the same type
  // is ignored and returns false, so an object never changes under its users.
  template <typename T>
  bool manage(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    return objects_.try_emplace(std::type_index(typeid(T)), std::move(object)).second;
  }

  // The registered object of type T, or null.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto found = objects_.find(std::type_index(typeid(T)));
    if (found == objects_.end())
      return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::mutex mutex_;  // guards objects_
  std::map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace quillon
