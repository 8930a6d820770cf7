#pragma once
// One value per type, registered once and shared by every command.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace vorel::shell {

class StateRegistry {
 public:
  // Registers `value` unless a value of that type is registered already; returns whether it did.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace vorel::shell
