// The fixture every dialog test uses: a scripted shell that records messages and beeps, a
// temporary folder that TMPDIR points at (capture files land there), and the one video view the
// dialogs talk to. No MCI device exists unless a test registers one.
#pragma once

#include "platform/mci/mci.h"
#include "platform/shell/scripted_shell.h"
#include "tests/common/test_support.h"
#include "view/VideoView.h"

#include <gtest/gtest.h>
#include <memory>

class DialogTest : public ::testing::Test {
protected:
    DialogTest() { VideoViewForm = view.get(); }
    ~DialogTest() override
    {
        mci::RegisterDevices(MCI_DEVTYPE_VCR, 0);
        mci::RegisterDevices(MCI_DEVTYPE_VIDEODISC, 0);
        VideoViewForm = nullptr;
    }

    testsupport::ScopedTempDir tmp;
    shell::ScriptedShell shell;
    std::unique_ptr<TVideoViewForm> view = std::make_unique<TVideoViewForm>();
};
