#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.hpp"

namespace quillon {

// The commands the page can call, by exact name. Fixed once the application
// is built.
class CommandTable {
 public:
  void add(CommandEntry entry);
  const CommandEntry* find(std::string_view name) const;
  // Every command's name, in order.
  std::vector<std::string_view> names() const;

 private:
  std::map<std::string, CommandEntry, std::less<>> entries_;
};

// The application's table: every command whose subsystem exists.
CommandTable application_commands();

}  // namespace quillon
