#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::testing {

// A cgroup v2 group made below the calling program's own group for one test
// or benchmark run (`<prefix>-<pid>-<random>`), so that command groups made
// below it never mix with anyone else's. Everything in and below it is
// killed and removed when the object goes.
class ScratchCgroup {
 public:
  explicit ScratchCgroup(std::string_view prefix);
  ~ScratchCgroup();
  ScratchCgroup(const ScratchCgroup&) = delete;
  ScratchCgroup& operator=(const ScratchCgroup&) = delete;

  // Empty when no writable cgroup v2 hierarchy exists here; `why` says why.
  const std::optional<std::string>& directory() const { return directory_; }
  const std::string& why() const { return why_; }
  // The names of the groups directly below it.
  std::vector<std::string> child_groups() const;

 private:
  std::optional<std::string> directory_;
  std::string why_;
};

}  // namespace quillon::testing
