// The driver list: order, the limit of ten, the test switches of VIDCAP_DRIVERS, and what a
// driver's flags do to connecting and to its capabilities.
#include "platform/capture/window/capture_api.h"
#include "tests/platform/capture_test_support.h"

#include <cstring>

namespace {

using capturetest::CaptureWindowTest;
using capturetest::Recorded;
using testsupport::ScopedEnv;

// What capGetDriverDescriptionA answers for the indexes 0 to 11: "name version", or "-" where it fails.
std::vector<std::string> Descriptions()
{
    std::vector<std::string> out;
    for (vfw::WORD index = 0; index < 12; ++index) {
        // Each index gets fresh buffers, so a success can never report text left over from an
        // earlier index.
        char name[80] = "untouched";
        char version[80] = "untouched";
        // A success joins name and version with one blank, which gives "Test Pattern 1.0" for the
        // test pattern driver. A failure gives "-" whatever the buffers hold.
        out.push_back(vfw::capGetDriverDescriptionA(index, name, sizeof name, version, sizeof version)
                          ? std::string(name) + " " + version
                          : "-");
    }
    return out;
}

// Builds the expected Descriptions() result. The first `drivers` slots read "Test Pattern 1.0" and
// the rest read "-", then each index in `undescribed` is reset to "-". Example: Listed(3, {1})
// gives a description, "-", a description, then nine "-".
std::vector<std::string> Listed(int drivers, std::vector<int> undescribed = {})
{
    std::vector<std::string> out(12, "-");
    for (int i = 0; i < drivers; ++i)
        out[static_cast<std::size_t>(i)] = "Test Pattern 1.0";
    for (int i : undescribed)
        out[static_cast<std::size_t>(i)].assign(1, '-');
    return out;
}

struct ListCase {
    const char* env;
    std::vector<std::string> expected;
};

TEST(CaptureDriverList, FollowsTheDriverSwitches)
{
    const ListCase cases[] = {
        {"testpattern", Listed(1)},
        {"none", Listed(0)},
        {"testpattern*3", Listed(3)},
        {"testpattern*12", Listed(10)},              // never more than ten drivers
        {"testpattern*0", Listed(0)},
        {" testpattern , testpattern ", Listed(2)},  // blanks around entries do not matter
        {"testpattern,nosuchdriver,testpattern:bogusflag,testpattern*x", Listed(1)},  // unknown entries are skipped
        // A driver without a description fails alone: the entries behind it still answer, so a
        // list builder must stop at the first failure itself to keep its list without gaps.
        {"testpattern,testpattern:nodescription,testpattern", Listed(3, {1})},
        {"testpattern:nodescription*2,testpattern", Listed(3, {0, 1})},
    };
    for (const ListCase& c : cases) {
        // Declared inside the loop, so each case's setting lives only for its own check.
        ScopedEnv env("VIDCAP_DRIVERS", c.env);
        EXPECT_EQ(Descriptions(), c.expected) << "VIDCAP_DRIVERS=" << c.env;
    }
}

TEST(CaptureDriverList, WithoutTheSwitchTheTestPatternComesAfterTheCameras)
{
    // With an empty value the list is expected to end with the test pattern, with any cameras
    // before it.
    ScopedEnv env("VIDCAP_DRIVERS", "");
    const std::vector<std::string> listed = Descriptions();
    const auto end = std::find(listed.begin(), listed.end(), "-");
    // At least one driver must answer, or end - 1 below would step before the start.
    ASSERT_NE(end, listed.begin());
    EXPECT_EQ(*(end - 1), "Test Pattern 1.0");
    // Every index after the first failure must fail too.
    EXPECT_TRUE(std::all_of(end, listed.end(), [](const std::string& s) { return s == "-"; })) << "the list has a gap";
}

TEST(CaptureDriverList, DescriptionsAreCutToTheBuffersAndAlwaysTerminated)
{
    ScopedEnv env("VIDCAP_DRIVERS", "testpattern");
    // Buffers of 5 and 2 bytes cut "Test Pattern" to four characters and "1.0" to one, each with
    // its terminator. The 'x' fill makes a missing terminator show up as stray characters.
    char name[5];
    char version[2];
    std::memset(name, 'x', sizeof name);
    std::memset(version, 'x', sizeof version);
    ASSERT_TRUE(vfw::capGetDriverDescriptionA(0, name, sizeof name, version, sizeof version));
    EXPECT_STREQ(name, "Test");
    EXPECT_STREQ(version, "1");
}

class CaptureDriverFlags : public CaptureWindowTest {};

TEST_F(CaptureDriverFlags, ConnectFollowsTheListAndTheNoConnectFlag)
{
    // Index 2 has only nodescription and is expected to connect, so that flag touches just the
    // description. Indexes 3 and 10 lie beyond the list.
    ScopedEnv env("VIDCAP_DRIVERS", "testpattern,testpattern:noconnect,testpattern:nodescription");
    InstallCallbacks();
    struct Case {
        vfw::WPARAM index;
        bool connects;
    } const cases[] = {{0, true}, {1, false}, {2, true}, {3, false}, {10, false}};
    for (const Case& c : cases) {
        // Cleared per case so the error count below holds only this case's report.
        Recorded() = {};
        EXPECT_EQ(Send(vfw::WM_CAP_DRIVER_CONNECT, c.index) != 0, c.connects) << "driver " << c.index;
        vfw::CAPDRIVERCAPS caps;
        // GET_CAPS answers only while a driver is connected. After index 1 fails it answers 0,
        // even though index 0 had connected before, so a failed connect leaves no driver.
        EXPECT_EQ(Send(vfw::WM_CAP_DRIVER_GET_CAPS, sizeof caps, reinterpret_cast<vfw::LPARAM>(&caps)) != 0, c.connects);
        if (c.connects) {
            EXPECT_EQ(caps.wDeviceIndex, c.index);
            EXPECT_EQ(Status().dwReturn, 0u);
        } else {
            // A refused connect leaves exactly one error, IDS_CAP_VIDEO_OPEN_ERROR, both in the
            // status and in the callback, with a non-empty text.
            EXPECT_EQ(Status().dwReturn, static_cast<vfw::DWORD>(vfw::IDS_CAP_VIDEO_OPEN_ERROR));
            ASSERT_EQ(Recorded().errors.size(), 1u);
            EXPECT_EQ(Recorded().errors[0].id, vfw::IDS_CAP_VIDEO_OPEN_ERROR);
            EXPECT_FALSE(Recorded().errors[0].text.empty());
        }
    }
}

TEST_F(CaptureDriverFlags, CapabilitiesFollowTheOverlayFlag)
{
    ScopedEnv env("VIDCAP_DRIVERS", "testpattern,testpattern:nooverlay");
    for (vfw::WPARAM index : {0u, 1u}) {
        ASSERT_NE(Send(vfw::WM_CAP_DRIVER_CONNECT, index), 0);
        vfw::CAPDRIVERCAPS caps;
        // Set to 7 first, so a field the call leaves unwritten fails the checks below instead of
        // passing by chance.
        caps.fHasDlgVideoSource = caps.fHasDlgVideoFormat = caps.fHasDlgVideoDisplay = 7;
        caps.fDriverSuppliesPalettes = 7;
        ASSERT_NE(Send(vfw::WM_CAP_DRIVER_GET_CAPS, sizeof caps, reinterpret_cast<vfw::LPARAM>(&caps)), 0);
        const bool overlay = index == 0;
        EXPECT_EQ(caps.fHasOverlay != 0, overlay);
        EXPECT_NE(caps.fHasDlgVideoSource, 0);
        EXPECT_NE(caps.fHasDlgVideoFormat, 0);
        // Both drivers report source and format dialogs but no display dialog, whatever the
        // overlay flag.
        EXPECT_EQ(caps.fHasDlgVideoDisplay, 0);
        EXPECT_NE(caps.fCaptureInitialized, 0);
        EXPECT_EQ(caps.fDriverSuppliesPalettes, 0);
        // Overlay can be switched on only for the driver that has it, and the status's
        // fOverlayWindow follows.
        EXPECT_EQ(Send(vfw::WM_CAP_SET_OVERLAY, 1) != 0, overlay);
        EXPECT_EQ(Status().fOverlayWindow != 0, overlay);
        // The display dialog request answers 0 on both drivers, matching fHasDlgVideoDisplay.
        EXPECT_EQ(Send(vfw::WM_CAP_DLG_VIDEODISPLAY), 0);
    }
}

}  // namespace
