// The MCI device count: no devices on Linux unless a test registers some, and the call's errors.
#include "platform/mci/mci.h"

#include <gtest/gtest.h>

namespace mci {
namespace {

constexpr std::uint32_t kVcr = 513;
constexpr std::uint32_t kVideodisc = 514;

// Asks the count the way the view does: no device, MCI_SYSINFO with the quantity flag, a 4-byte
// return buffer. The buffer starts with a marker so an untouched buffer is noticed.
MCIERROR Count(std::uint32_t type, std::uint32_t& count)
{
    count = 0xDEADBEEF;
    MCI_SYSINFO_PARMS parms;
    parms.lpstrReturn = &count;
    parms.dwRetSize = 4;
    parms.wDeviceType = type;
    return mciSendCommandA(0, MCI_SYSINFO, MCI_SYSINFO_QUANTITY, &parms);
}

TEST(Mci, CountsAreZeroUntilDevicesAreRegisteredAndPerType)
{
    std::uint32_t count = 0;
    ASSERT_EQ(Count(kVcr, count), 0u);
    EXPECT_EQ(count, 0u);

    RegisterDevices(kVcr, 2);
    RegisterDevices(kVideodisc, 300);
    ASSERT_EQ(Count(kVcr, count), 0u);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(Count(kVideodisc, count), 0u);
    EXPECT_EQ(count, 300u);  // the whole count; taking its low byte is the caller's business
    ASSERT_EQ(Count(515, count), 0u);
    EXPECT_EQ(count, 0u);

    RegisterDevices(kVcr, 0);
    RegisterDevices(kVideodisc, 0);
    ASSERT_EQ(Count(kVcr, count), 0u);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(Count(kVideodisc, count), 0u);
    EXPECT_EQ(count, 0u);
}

TEST(Mci, RefusesOtherCommandsAndMissingOrShortReturnBuffers)
{
    std::uint32_t count = 7;
    MCI_SYSINFO_PARMS parms;
    parms.lpstrReturn = &count;
    parms.dwRetSize = 4;
    parms.wDeviceType = kVcr;
    EXPECT_EQ(mciSendCommandA(0, 0x0803 /* open */, MCI_SYSINFO_QUANTITY, &parms), MCIERR_UNRECOGNIZED_COMMAND);
    EXPECT_EQ(mciSendCommandA(0, MCI_SYSINFO, 0, &parms), MCIERR_UNRECOGNIZED_COMMAND);
    EXPECT_EQ(mciSendCommandA(0, MCI_SYSINFO, MCI_SYSINFO_QUANTITY, nullptr), MCIERR_NULL_PARAMETER_BLOCK);
    parms.dwRetSize = 3;
    EXPECT_EQ(mciSendCommandA(0, MCI_SYSINFO, MCI_SYSINFO_QUANTITY, &parms), MCIERR_NULL_PARAMETER_BLOCK);
    parms.dwRetSize = 4;
    parms.lpstrReturn = nullptr;
    EXPECT_EQ(mciSendCommandA(0, MCI_SYSINFO, MCI_SYSINFO_QUANTITY, &parms), MCIERR_NULL_PARAMETER_BLOCK);
    EXPECT_EQ(count, 7u);  // refused calls write nothing
}

}  // namespace
}  // namespace mci
