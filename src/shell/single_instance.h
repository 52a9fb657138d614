// One running instance per user: the first launch listens on a per-user AF_UNIX socket; a later launch
// connects, asks the running one to bring its window to the front, and ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace lurafe::shell {

// $XDG_RUNTIME_DIR/<identifier>.sock, or, without a runtime folder, a 0700 folder of our own in /tmp
// (checked to belong to us) holding "instance.sock".
Result<std::filesystem::path, Error> instance_socket_path(std::string_view identifier);

class SingleInstance {
 public:
  enum class Role { Primary, Secondary };
  // Becomes the running instance, or, when one runs already (same user, checked by the peer's
  // credentials), hands it the second launch and returns Secondary. `on_second_launch` runs on a thread
  // of the instance's own for every later launch.
  static Result<std::unique_ptr<SingleInstance>, Error> acquire(const std::filesystem::path& socket_path,
                                                                std::function<void()> on_second_launch);
  virtual ~SingleInstance() = default;
  virtual Role role() const = 0;

 protected:
  SingleInstance() = default;
};

}  // namespace lurafe::shell
