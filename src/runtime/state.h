// The registry of process-wide state objects, keyed by type.
//
//   registry.manage(std::make_shared<Processing>());
//   auto p = registry.get<Processing>("processing", "process");   // Result: a missing object is an error
//   auto& q = registry.state<CurrentProject>();                    // missing: a programming error, panics
//
// Objects registered later (after start-up) are simply absent until then: a lookup by get() fails with
// the "state not managed" message instead of ending the process. A type names itself in messages by a
// `static constexpr std::string_view kStateTypeName`, else by its demangled C++ name.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "base/error.h"
#include "base/result.h"

namespace lurafe::runtime {

namespace detail {
std::string demangled_type_name(const std::type_info& type);
[[noreturn]] void state_not_registered(std::string_view type_name);
}  // namespace detail

template <class T>
std::string state_type_name() {
  if constexpr (requires { std::string_view(T::kStateTypeName); }) {
    return std::string(T::kStateTypeName);
  } else {
    return detail::demangled_type_name(typeid(T));
  }
}

// "state not managed for field `<field>` on command `<command>`. You must call `.manage()` before using
// this command"
Error state_not_managed(std::string_view field, std::string_view command);

class StateRegistry {
 public:
  // Registers the object for its type. A type is registered once: a second call keeps the first
  // object and returns false.
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    std::unique_lock lock(mu_);
    return objects_.try_emplace(std::type_index(typeid(T)), std::move(object)).second;
  }

  // The object, or null while it is not registered.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::shared_lock lock(mu_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // The object asked for by a command's parameter `field`; the error names both when it is missing.
  template <class T>
  Result<std::shared_ptr<T>, Error> get(std::string_view field, std::string_view command) const {
    if (auto p = try_get<T>()) return p;
    return unexpected(state_not_managed(field, command));
  }

  // The object, where its absence is a programming error: panics with "state() called before manage()
  // for <type name>".
  template <class T>
  T& state() const {
    if (auto p = try_get<T>()) return *p;
    detail::state_not_registered(state_type_name<T>());
  }

  template <class T>
  bool contains() const {
    return try_get<T>() != nullptr;
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace lurafe::runtime
