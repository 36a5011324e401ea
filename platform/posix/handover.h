// Marks for ThreadSanitizer where an object crosses threads through a channel it cannot see
// into, such as Qt's event queue (Qt orders it with locks of its own, built without the
// sanitizer): HandOver before the sending thread lets the object go, TakeOver before the
// receiving thread first reads it. Everything the sender did before HandOver is then known to
// come before what the receiver does after TakeOver. Nothing in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace posix {

inline void HandOver([[maybe_unused]] const void* object)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(object));
#endif
}

inline void TakeOver([[maybe_unused]] const void* object)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(object));
#endif
}

}  // namespace posix
