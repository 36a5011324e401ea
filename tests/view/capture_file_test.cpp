// The capture file: its temporary name, its preallocation on a connection, its deletion when the
// driver disconnects or another file replaces it.
#include "tests/view/view_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1048576;
const QString AllocFailedText = QStringLiteral("無法配置 AVI 暫存檔空間");

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST_F(ViewTest, StartsWithAnEmptyPrivateTemporaryFile)
{
    const QFileInfo file(view->CapFileName);
    EXPECT_EQ(QDir(file.absolutePath()).canonicalPath(), QDir(tmp.path()).canonicalPath());
    EXPECT_TRUE(file.fileName().startsWith(QStringLiteral("CAP"))) << file.fileName().toStdString();
    EXPECT_TRUE(file.fileName().endsWith(QStringLiteral(".TMP"))) << file.fileName().toStdString();
    EXPECT_TRUE(file.exists());
    EXPECT_EQ(file.size(), 0);
    EXPECT_FALSE(view->CapFileAllocated);
}

TEST_F(ViewTest, FileIsAllocatedOnConnectAndDeletedOnDisconnectKeepingItsName)
{
    ConnectDriver();
    const QString name = view->CapFileName;
    EXPECT_TRUE(view->CapFileAllocated);
    EXPECT_EQ(QFileInfo(name).size(), 5 * MiB);

    view->Disconnect();
    EXPECT_FALSE(QFile::exists(name));
    EXPECT_EQ(view->CapFileName, name);
    EXPECT_FALSE(view->CapFileAllocated);

    ASSERT_TRUE(view->Connect());
    EXPECT_TRUE(view->CapFileAllocated);
    EXPECT_EQ(QFileInfo(name).size(), 5 * MiB);
    EXPECT_TRUE(shell.Messages().empty());
}

TEST_F(ViewTest, SizeChangesReallocateWhileConnectedAndNeverGoBelowFive)
{
    view->SetCapFileSize(3);
    EXPECT_EQ(view->CapFileSizeMB, 5);
    view->SetCapFileSize(7);  // disconnected: only stored
    EXPECT_EQ(view->CapFileSizeMB, 7);
    EXPECT_EQ(QFileInfo(view->CapFileName).size(), 0);

    ConnectDriver();
    EXPECT_EQ(QFileInfo(view->CapFileName).size(), 7 * MiB);
    view->SetCapFileSize(6);
    EXPECT_EQ(QFileInfo(view->CapFileName).size(), 6 * MiB);
    view->SetCapFileSize(0);
    EXPECT_EQ(view->CapFileSizeMB, 5);
    EXPECT_EQ(QFileInfo(view->CapFileName).size(), 5 * MiB);
    EXPECT_TRUE(view->CapFileAllocated);
}

TEST_F(ViewTest, ReplacingTheNameDeletesTheOldFile)
{
    // The empty file made at start goes as soon as another name is chosen.
    const QString first = view->CapFileName;
    const QString second = tmp.file(QStringLiteral("second.TMP"));
    view->SetCapFileName(second);
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_FALSE(QFile::exists(second));  // allocated only on a connection
    EXPECT_FALSE(view->CapFileAllocated);

    ConnectDriver();
    EXPECT_EQ(view->CapFileName, second);
    EXPECT_EQ(QFileInfo(second).size(), 5 * MiB);

    // While connected the new file is allocated at once and the old one deleted.
    const QString third = tmp.file(QStringLiteral("third.TMP"));
    view->SetCapFileName(third);
    EXPECT_FALSE(QFile::exists(second));
    EXPECT_EQ(QFileInfo(third).size(), 5 * MiB);
    EXPECT_TRUE(view->CapFileAllocated);

    // No name at all: the file goes and nothing is allocated.
    view->SetCapFileName(QString());
    EXPECT_FALSE(QFile::exists(third));
    EXPECT_FALSE(view->CapFileAllocated);
    EXPECT_TRUE(shell.Messages().empty());
}

TEST_F(ViewTest, FailedAllocationIsReportedOnceAndTheSameNameChangesNothing)
{
    ConnectDriver();
    const QString unreachable = tmp.file(QStringLiteral("no/such/folder/cap.TMP"));
    view->SetCapFileName(unreachable);
    EXPECT_EQ(shell.Messages(), std::vector<QString>{AllocFailedText});
    EXPECT_FALSE(view->CapFileAllocated);

    shell.Clear();
    view->SetCapFileName(view->CapFileName);
    EXPECT_TRUE(shell.Messages().empty());
    EXPECT_FALSE(view->CapFileAllocated);
}

TEST_F(ViewTest, DestroyingTheViewDeletesAnAllocatedFile)
{
    ConnectDriver();
    const QString name = view->CapFileName;
    ASSERT_TRUE(QFile::exists(name));
    view.reset();
    EXPECT_FALSE(QFile::exists(name));
}

// Catches a view that deletes what was planted at a refused name when the user moves on to
// another name: a link or another user's file is not the view's to delete. The refusal shows
// the usual message, and the reason goes to the failure log.
TEST_F(ViewTest, RefusedNameIsReportedAndLeftInPlaceWhenReplaced)
{
    ConnectDriver();
    const QString victim = tmp.file(QStringLiteral("victim"));
    WriteBytes(victim, "the link's target");
    const QString link = tmp.file(QStringLiteral("link.TMP"));
    ASSERT_TRUE(QFile::link(victim, link));
    const QString foreign = tmp.file(QStringLiteral("foreign.TMP"));
    WriteBytes(foreign, "another user's file");
    ASSERT_EQ(::chown(foreign.toLocal8Bit().constData(), 65534, 65534), 0) << "tests need to run as root";

    for (const QString& planted : {link, foreign}) {
        SCOPED_TRACE(planted.toStdString());
        shell.Clear();
        testsupport::CapturedFailures failures;
        view->SetCapFileName(planted);
        EXPECT_EQ(shell.Messages(), std::vector<QString>{AllocFailedText});
        EXPECT_FALSE(view->CapFileAllocated);
        EXPECT_FALSE(failures.Matching({planted}).isEmpty()) << failures.Lines().join('\n').toStdString();
        view->SetCapFileName(tmp.file(QStringLiteral("mine.TMP")));
        EXPECT_TRUE(view->CapFileAllocated);
    }
    EXPECT_EQ(QFile::symLinkTarget(link), victim);
    EXPECT_EQ(ReadBytes(victim), "the link's target");
    EXPECT_EQ(ReadBytes(foreign), "another user's file");
}
