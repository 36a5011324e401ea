// Lists given in the environment, such as the driver and sound device lists tests restrict.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace posix {

// The parts of `text` between separators, as they stand (empty ones included).
std::vector<std::string> SplitFields(std::string_view text, char separator);

// The comma-separated items of `text`, each without surrounding blanks; empty items are left out.
std::vector<std::string> ListItems(std::string_view text);

// The items of environment variable `name`; nullopt when it is not set.
std::optional<std::vector<std::string>> ListSetting(const char* name);

}  // namespace posix
