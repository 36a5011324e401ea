// Linked into the test programs of a ThreadSanitizer build only.
//
// QProcess starts its child with clone(CLONE_VM | CLONE_VFORK): the child runs in the parent's
// memory until it executes the new program. ThreadSanitizer's clone interceptor does its fork
// bookkeeping in that child, and since the memory is shared the bookkeeping lands in the parent:
// from then on the parent's thread no longer shows the locks it takes, and every test after the
// first ffprobe run reported races on data that is guarded by a mutex. Defined here, clone binds
// to the C library's own and the interceptor stays out of the way; the child only prepares the
// program's start, and the parent waits for it, so there is nothing for the sanitizer to watch.
#include <cstdarg>
#include <dlfcn.h>
#include <sys/types.h>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    auto* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const Clone libcClone =
        reinterpret_cast<Clone>(::dlsym(::dlopen("libc.so.6", RTLD_NOLOAD | RTLD_LAZY), "clone"));
    return libcClone(fn, stack, flags, arg, parentTid, tls, childTid);
}
