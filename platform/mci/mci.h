// MCI: only the system-information count of devices of a type is used. Linux has no MCI devices,
// so every count is 0 unless a test registers devices.
#pragma once

#include <cstdint>

namespace mci {

using MCIERROR = std::uint32_t;
constexpr std::uint32_t MCI_SYSINFO = 0x0810;
constexpr std::uint32_t MCI_SYSINFO_QUANTITY = 0x00000100;
constexpr MCIERROR MCIERR_UNRECOGNIZED_COMMAND = 261;
constexpr MCIERROR MCIERR_NULL_PARAMETER_BLOCK = 297;

struct MCI_SYSINFO_PARMS {
    std::uintptr_t dwCallback = 0;
    void* lpstrReturn = nullptr;
    std::uint32_t dwRetSize = 0;
    std::uint32_t dwNumber = 0;
    std::uint32_t wDeviceType = 0;
};

// Only MCI_SYSINFO with MCI_SYSINFO_QUANTITY is understood: writes the number of devices of
// wDeviceType as a 32-bit count into lpstrReturn (dwRetSize must be at least 4).
MCIERROR mciSendCommandA(std::uint32_t deviceId, std::uint32_t message, std::uintptr_t flags, MCI_SYSINFO_PARMS* parms);

// For tests: pretend that count devices of the type are installed (0 removes them).
void RegisterDevices(std::uint32_t deviceType, std::uint32_t count);

}  // namespace mci
