// The view as a window: its settings, closing, painting, and the driver's own dialogs.
#include "tests/view/view_fixture.h"

#include <QImage>
#include <QPixmap>
#include <functional>

TEST_F(ViewTest, WindowIsTheVideoViewWithoutMinimizeBox)
{
    EXPECT_EQ(view->windowTitle(), QStringLiteral("VIDEO VIEW"));
    EXPECT_EQ(view->objectName(), QStringLiteral("VideoViewForm"));
    EXPECT_TRUE(view->isWindow());
    const Qt::WindowFlags flags = view->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    view->show();
    EXPECT_EQ(view->frameGeometry().size(), QSize(648, 507));
    EXPECT_TRUE(view->findChildren<QWidget*>().isEmpty());  // no controls of its own

    // Where no picture covers it, the view is black.
    const QImage shot = view->grab().toImage();
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(Qt::black));
}

TEST_F(ViewTest, ClosingOnlyHidesAndTellsTheOwner)
{
    int hides = 0;
    view->OnHide = [&](QObject* sender) {
        EXPECT_EQ(sender, view.get());
        ++hides;
    };
    ConnectDriver();
    view->show();
    EXPECT_TRUE(view->close());
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(hides, 1);
    EXPECT_TRUE(view->Connected());
    view->show();
    EXPECT_TRUE(view->isVisible());
}

TEST_F(ViewTest, DriverDialogsNeedADriverAndRefreshAfterSuccess)
{
    testsupport::ScopedEnv env("VIDCAP_DRIVERS", "testpattern:noconnect");
    const std::function<bool(TVideoViewForm&)> dialogs[] = {
        [](TVideoViewForm& v) { return v.ShowSourceDialog(); },
        [](TVideoViewForm& v) { return v.ShowFormatDialog(); },
        [](TVideoViewForm& v) { return v.ShowDisplayDialog(); },
        [](TVideoViewForm& v) { return v.ShowCompressionDialog(); },
    };
    // No driver chosen: refused at once. A driver that does not connect: its message, then false.
    for (const auto& show : dialogs)
        EXPECT_FALSE(show(*view));
    EXPECT_TRUE(shell.Messages().empty());
    EXPECT_EQ(statusUpdates, 0);
    view->SetDriverIndex(0);
    EXPECT_FALSE(dialogs[0](*view));
    EXPECT_EQ(shell.Messages(), std::vector<QString>{QStringLiteral("影像擷取視窗無法與視訊擷取驅動器連接!")});
}

TEST_F(ViewTest, DriverDialogAnswersAreHandedOn)
{
    view->show();
    view->resize(640, 480);
    ConnectDriver();
    struct Case {
        vfw::UINT msg;
        std::function<bool(TVideoViewForm&)> show;
        bool refreshes;  // the picture may change: status, layout and repaint follow a success
    };
    const Case cases[] = {
        {vfw::WM_CAP_DLG_VIDEOSOURCE, [](TVideoViewForm& v) { return v.ShowSourceDialog(); }, true},
        {vfw::WM_CAP_DLG_VIDEOFORMAT, [](TVideoViewForm& v) { return v.ShowFormatDialog(); }, true},
        {vfw::WM_CAP_DLG_VIDEODISPLAY, [](TVideoViewForm& v) { return v.ShowDisplayDialog(); }, true},
        {vfw::WM_CAP_DLG_VIDEOCOMPRESSION, [](TVideoViewForm& v) { return v.ShowCompressionDialog(); }, false},
    };
    for (const auto& c : cases) {
        for (vfw::LRESULT answer : {0, 1}) {
            MessageLog log(*view);
            log.Answer(c.msg, answer);  // stands in for the user closing the dialog
            statusUpdates = 0;
            EXPECT_EQ(c.show(*view), answer != 0) << std::hex << c.msg;
            EXPECT_EQ(log.Of(c.msg).size(), 1u);
            const bool refreshed = !log.Of(vfw::WM_CAP_GET_STATUS).empty();
            EXPECT_EQ(refreshed, c.refreshes && answer != 0) << std::hex << c.msg;
            EXPECT_EQ(statusUpdates, refreshed ? 1 : 0);
            EXPECT_TRUE(view->Connected());  // connected before, connected after
        }
    }
}
