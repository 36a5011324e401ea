/*
 * Answers the MCI device-count query from a process-wide map of registered counts: RegisterDevices
 * fills it and mciSendCommandA reads it, both under one mutex. A type never registered, or last
 * registered with 0, counts as 0.
 */
#include "platform/mci/mci.h"

#include <cstring>
#include <map>
#include <mutex>

namespace mci {

namespace {
// Registered device counts by type; guarded because a test may register from another thread.
std::mutex registryMutex;
std::map<std::uint32_t, std::uint32_t>& Registry()
{
    // A function-local static, so the map exists on first use whatever the order of static
    // initialization.
    static std::map<std::uint32_t, std::uint32_t> registry;
    return registry;
}
}  // namespace

MCIERROR mciSendCommandA(std::uint32_t, std::uint32_t message, std::uintptr_t flags, MCI_SYSINFO_PARMS* parms)
{
    if (message != MCI_SYSINFO || (flags & MCI_SYSINFO_QUANTITY) == 0)
        return MCIERR_UNRECOGNIZED_COMMAND;
    if (parms == nullptr || parms->lpstrReturn == nullptr || parms->dwRetSize < sizeof(std::uint32_t))
        return MCIERR_NULL_PARAMETER_BLOCK;
    std::uint32_t count = 0;
    {
        std::lock_guard lock(registryMutex);
        auto it = Registry().find(parms->wDeviceType);
        if (it != Registry().end())
            count = it->second;
    }
    // memcpy, since lpstrReturn need not be aligned for a 32-bit store.
    std::memcpy(parms->lpstrReturn, &count, sizeof count);
    return 0;
}

void RegisterDevices(std::uint32_t deviceType, std::uint32_t count)
{
    std::lock_guard lock(registryMutex);
    if (count == 0)
        Registry().erase(deviceType);
    else
        Registry()[deviceType] = count;
}

}  // namespace mci
