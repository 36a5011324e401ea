#include "platform/posix/error_text.h"

#include <cstring>

namespace posix {

std::string ErrorText(int error)
{
    char buffer[256] = {};
    // The GNU strerror_r answers a pointer that may or may not be `buffer`; unlike strerror it is
    // safe on the recorder's and the drivers' threads.
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace posix
