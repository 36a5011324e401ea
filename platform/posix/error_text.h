// The system's own text for an errno value, for the reasons the program logs and reports.
#pragma once

#include <string>

namespace posix {

std::string ErrorText(int error);

}  // namespace posix
