#include "dialogs/AVITempAlloc.h"
#include "tests/dialogs/dialog_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStorageInfo>

namespace {

class AVITempAllocDlgTest : public DialogTest {
protected:
    // Absolute names inside the test's temporary folder.
    QString In(const QString& relative) const { return tmp.path() + QLatin1Char('/') + relative; }
    QString TempFolder() const { return tmp.path() + QLatin1Char('/'); }
};

// Every name becomes a folder plus a file name ending in ".TMP" exactly; a missing folder is
// created one level deep, and a name whose folder cannot be made is kept as it is.
TEST_F(AVITempAllocDlgTest, NamesBecomeFullTMPNames)
{
    struct Case { QString given, expected; QString createdFolder; };
    const Case cases[] = {
        {QString(), TempFolder() + "AVICap.TMP", {}},
        {"take1.TMP", TempFolder() + "take1.TMP", {}},
        {"take2", TempFolder() + "take2.TMP", {}},
        {In("cap/movie.avi"), In("cap/movie.TMP"), In("cap")},
        {In("cap2/movie"), In("cap2/movie.TMP"), In("cap2")},
        {In("cap3/movie.tmp"), In("cap3/movie.TMP"), In("cap3")},
        {In("cap4/"), In("cap4/AVICap.TMP"), In("cap4")},
        {In("cap5/movie.TMP"), In("cap5/movie.TMP"), In("cap5")},
        {In("cap6/my.take.avi"), In("cap6/my.take.TMP"), In("cap6")},
        {In("cap.d/movie"), In("cap.d/movie.TMP"), In("cap.d")},
        {In("cap7/.avi"), In("cap7/.TMP"), In("cap7")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        TAVITempAllocDlg dlg;
        dlg.SetCapFile(c.given, 5);
        EXPECT_EQ(dlg.AviTempNameBox->text(), c.expected);
        if (!c.createdFolder.isEmpty()) {
            EXPECT_TRUE(QFileInfo(c.createdFolder).isDir());
        }
    }

    TAVITempAllocDlg dlg;
    dlg.SetCapFile(In("missing/deeper/movie.avi"), 5);
    EXPECT_EQ(dlg.AviTempNameBox->text(), In("missing/deeper/movie.TMP"));
    EXPECT_FALSE(QFileInfo::exists(In("missing")));
    EXPECT_TRUE(shell.Events().empty());
}

// Preparing the dialog already made the folder; cancelling does not take it back.
TEST_F(AVITempAllocDlgTest, FolderMadeBeforeCancelStays)
{
    TAVITempAllocDlg dlg;
    dlg.SetCapFile(In("fresh/movie.avi"), 5);
    dlg.show();
    dlg.CancelBox->click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_TRUE(QFileInfo(In("fresh")).isDir());
}

// A mount point too long for the box loses its middle, never the numbers; a short one stays whole.
TEST(FittedDiskSpaceText, ALongMountPointGivesWayToTheNumbers)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    const QFontMetrics metrics(font);
    const QString disk = QStringLiteral("磁碟 "), size = QStringLiteral("容量:"), free = QStringLiteral("  可用空間:");
    // Room for the numbers and a few characters of the mount point.
    const int width = metrics.horizontalAdvance(QStringLiteral("磁碟 容量:953869MB  可用空間:123456MB")) + 60;
    const QString longDrive = QStringLiteral("/media/someone/A very long external disk name/");
    const QString fitted = FittedDiskSpaceText(metrics, width, disk, longDrive, size, 953869, free, 123456);
    EXPECT_LE(metrics.horizontalAdvance(fitted), width);
    EXPECT_TRUE(fitted.startsWith(QStringLiteral("磁碟 /"))) << fitted.toStdString();
    EXPECT_TRUE(fitted.endsWith(QStringLiteral("/容量:953869MB  可用空間:123456MB"))) << fitted.toStdString();
    EXPECT_TRUE(fitted.contains(QChar(0x2026))) << fitted.toStdString();

    EXPECT_EQ(FittedDiskSpaceText(metrics, width, disk, QStringLiteral("/"), size, 953869, free, 123456),
              QStringLiteral("磁碟 /容量:953869MB  可用空間:123456MB"));
    // No room at all for the mount point: the mark alone says one was left out.
    EXPECT_EQ(FittedDiskSpaceText(metrics, 10, disk, longDrive, size, 953869, free, 123456),
              QStringLiteral("磁碟 …容量:953869MB  可用空間:123456MB"));
}

// "磁碟 " + mount point + "容量:" + size + "MB  可用空間:" + free + "MB", plain decimal numbers in
// whole megabytes of the file system that holds the folder.
TEST_F(AVITempAllocDlgTest, FreeSpaceTextShowsMountPointAndWholeMegabytes)
{
    TAVITempAllocDlg dlg;
    dlg.SetCapFile(In("cap/movie.avi"), 5);
    const QString text = dlg.PathFreeSpace->text();
    const QStorageInfo storage(In("cap"));
    ASSERT_TRUE(storage.isValid());
    QString mount = storage.rootPath();
    if (!mount.endsWith(QLatin1Char('/')))
        mount += QLatin1Char('/');
    const QRegularExpression shape(QStringLiteral("^磁碟 (.+)容量:(0|[1-9][0-9]*)MB  可用空間:(0|[1-9][0-9]*)MB$"));
    const QRegularExpressionMatch m = shape.match(text);
    ASSERT_TRUE(m.hasMatch()) << text.toStdString();
    EXPECT_EQ(m.captured(1), mount);
    EXPECT_EQ(m.captured(2).toLongLong(), dlg.DiskSizeMB);
    EXPECT_EQ(m.captured(3).toLongLong(), dlg.DiskFreeMB);

    EXPECT_EQ(dlg.DiskSizeMB, storage.bytesTotal() / 1048576);
    // Others may write to the same disk meanwhile.
    EXPECT_NEAR(static_cast<double>(dlg.DiskFreeMB), static_cast<double>(storage.bytesAvailable() / 1048576), 256.0);
}

// GetCapFile normalises what was typed and lowers a size above the free space to the free space;
// the comparison is made on 64 bits, so even the largest 32-bit request is lowered.
TEST_F(AVITempAllocDlgTest, GetCapFileNormalisesAndCapsTheSize)
{
    TAVITempAllocDlg dlg;
    dlg.SetCapFile(In("cap/movie.avi"), 5);
    ASSERT_GT(dlg.DiskFreeMB, 2);
    const auto free = static_cast<std::uint32_t>(dlg.DiskFreeMB);

    struct Case { std::uint32_t requested; bool lowered; };
    for (const Case c : {Case{free + 100000u, true}, Case{0xFFFFFFFFu, true}, Case{1, false}, Case{0, false}}) {
        SCOPED_TRACE(c.requested);
        dlg.AviTempNameBox->setText(In("typed/take"));
        QString name;
        std::uint32_t size = c.requested;
        dlg.GetCapFile(name, size);
        EXPECT_EQ(name, In("typed/take.TMP"));
        EXPECT_EQ(dlg.AviTempNameBox->text(), name);
        EXPECT_EQ(size, c.lowered ? static_cast<std::uint32_t>(dlg.DiskFreeMB) : c.requested);
    }
}

// Browsing starts in the folder of the current text with the text as the file name; a chosen
// name is normalised and its free space shown, a cancelled dialog changes nothing.
TEST_F(AVITempAllocDlgTest, BrowsingTakesAConfirmedNameOnly)
{
    TAVITempAllocDlg dlg;
    dlg.SetCapFile(In("cap/movie.avi"), 5);
    dlg.AviTempNameBox->setText(In("cap/typed.avi"));

    shell.AnswerFileDialogs({std::nullopt, In("picked/chosen.avi")});
    dlg.SelTempButton->click();
    EXPECT_EQ(dlg.AviTempNameBox->text(), In("cap/typed.avi"));

    dlg.PathFreeSpace->clear();
    dlg.SelTempButton->click();
    EXPECT_EQ(dlg.AviTempNameBox->text(), In("picked/chosen.TMP"));
    EXPECT_TRUE(QFileInfo(In("picked")).isDir());
    EXPECT_TRUE(dlg.PathFreeSpace->text().startsWith(QStringLiteral("磁碟 ")));

    std::vector<shell::ShellEvent> dialogs;
    for (const shell::ShellEvent& e : shell.Events())
        if (e.kind == shell::ShellEvent::SaveDialog)
            dialogs.push_back(e);
    ASSERT_EQ(dialogs.size(), 2u);
    for (const shell::ShellEvent& e : dialogs) {
        EXPECT_EQ(e.options.title, QStringLiteral("SELECT  AVI TEMP FILE"));
        EXPECT_EQ(e.options.filter, QStringLiteral("AVI TEMP (*.TMP)|*.TMP"));
        EXPECT_EQ(e.options.defaultExt, QStringLiteral("TMP"));
        EXPECT_EQ(e.options.initialDir, In("cap/"));
        EXPECT_EQ(e.options.fileName, In("cap/typed.avi"));
    }
}

}  // namespace
