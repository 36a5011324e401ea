// Operating-system services: temporary files, disk space, folders, MulDiv, key names, fonts.
#include "platform/shell/system.h"
#include "tests/common/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <set>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace shell {
namespace {

// Returns the permission bits, including setuid, setgid and sticky, of path through stat, and
// fails the current test if stat fails; the zeroed stat record then gives 0.
mode_t ModeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

TEST(TempFiles, TempPathFollowsTmpdirWithATrailingSlash)
{
    testsupport::ScopedTempDir temp;
    // TempPath is expected to report the scoped folder as an absolute path ending in one slash, so
    // a file name can be appended directly.
    EXPECT_EQ(TempPath(), QDir(temp.path()).absolutePath() + QLatin1Char('/'));
}

TEST(TempFiles, MakeTempFileNameCreatesUniqueEmptyPrivateFiles)
{
    testsupport::ScopedTempDir temp;
    // A name is the folder, one slash, the prefix, at least four uppercase hex digits and ".TMP";
    // escape keeps any regex characters in the folder path literal.
    const QRegularExpression shape(QStringLiteral("^") + QRegularExpression::escape(temp.path()) +
                                   QStringLiteral("/CAP[0-9A-F]{4,}\\.TMP$"));
    std::set<QString> names;
    // Calls alternate between the folder with and without a trailing slash, and the single slash
    // in the pattern checks that a trailing slash is not doubled.
    for (int i = 0; i < 200; ++i) {
        // With and without a trailing slash on the folder.
        const QString name = MakeTempFileName(i % 2 ? temp.path() : temp.path() + QLatin1Char('/'), QStringLiteral("CAP"));
        ASSERT_TRUE(shape.match(name).hasMatch()) << name.toStdString();
        EXPECT_TRUE(names.insert(name).second) << "repeated " << name.toStdString();
        // Each call leaves the file created and empty, readable and writable by its owner only.
        EXPECT_EQ(QFileInfo(name).size(), 0);
        EXPECT_EQ(ModeOf(name), mode_t(0600));
    }
    // Every one of the 200 names left a file behind in the folder.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files).size(), 200);
}

TEST(TempFiles, MakeTempFileNameNeverReusesAnExistingFile)
{
    // A seeded generator repeats its names: in a fresh folder the first three calls give three
    // names; in a folder that already holds the first two, the two must be skipped untouched.
    testsupport::ScopedTempDir temp;
    // Two separate folders, so the reference run in first leaves nothing in second.
    const QString first = temp.file(QStringLiteral("first")), second = temp.file(QStringLiteral("second"));
    ASSERT_TRUE(QDir().mkpath(first) && QDir().mkpath(second));
    // Both generators use seed 42, so the repeat run tries the same names in the same order as the
    // reference run.
    QRandomGenerator reference(42);
    QStringList names;
    for (int i = 0; i < 3; ++i)
        names << QFileInfo(MakeTempFileName(first, QStringLiteral("CAP"), reference)).fileName();
    ASSERT_EQ(names.size(), 3);
    for (int i = 0; i < 2; ++i) {
        QFile f(second + QLatin1Char('/') + names[i]);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("recorded");
    }
    QRandomGenerator repeat(42);
    // The first two candidate names already exist in second, so the call must pass over them and
    // return the third.
    const QString made = MakeTempFileName(second, QStringLiteral("CAP"), repeat);
    EXPECT_EQ(QFileInfo(made).fileName(), names[2]);
    EXPECT_EQ(QFileInfo(made).size(), 0);
    // "recorded" is 8 bytes, so an unchanged size shows the existing files were neither truncated
    // nor overwritten.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(QFileInfo(second + QLatin1Char('/') + names[i]).size(), 8) << "reused " << names[i].toStdString();
}

TEST(TempFiles, MakeTempFileNameFailsCleanlyInAMissingFolder)
{
    testsupport::ScopedTempDir temp;
    // A folder that does not exist and an empty folder name both give an empty string.
    EXPECT_EQ(MakeTempFileName(temp.file(QStringLiteral("missing")), QStringLiteral("CAP")), QString());
    EXPECT_EQ(MakeTempFileName(QString(), QStringLiteral("CAP")), QString());
    // Failing must not create the missing folder along the way.
    EXPECT_FALSE(QFileInfo::exists(temp.file(QStringLiteral("missing"))));
}

// The mount point as df reports it: an independent judge.
QString DfTarget(const QString& path)
{
    // df runs as an external process; a timeout after ten seconds or a non-zero exit gives an
    // empty string, and the test then stops at its ASSERT.
    QProcess df;
    df.start(QStringLiteral("df"), {QStringLiteral("--output=target"), path});
    if (!df.waitForFinished(10000) || df.exitCode() != 0)
        return {};
    const QStringList lines = QString::fromUtf8(df.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // With --output=target df prints a header line and one mount line; any other number of lines
    // is treated as no answer.
    return lines.size() == 2 ? lines[1].trimmed() : QString();
}

TEST(DiskSpace, TempFolderAndAMissingPathBelowItReportTheSameFileSystem)
{
    testsupport::ScopedTempDir temp;
    const DiskSpace folder = DiskSpaceOf(temp.path());
    // Folders below the scoped one do not exist, yet the path still resolves to the file system of
    // its nearest existing ancestor, so the totals match.
    const DiskSpace missing = DiskSpaceOf(temp.file(QStringLiteral("no/such/dir/file.TMP")));
    EXPECT_GT(folder.totalBytes, 0);
    EXPECT_GE(folder.availableBytes, 0);
    EXPECT_LE(folder.availableBytes, folder.totalBytes);
    EXPECT_EQ(missing.totalBytes, folder.totalBytes);
    // Free space can change between the two calls, so the second is only checked to be
    // non-negative.
    EXPECT_GE(missing.availableBytes, 0);

    const QString df = DfTarget(temp.path());
    ASSERT_FALSE(df.isEmpty());
    // MountPointOf ends its result in a slash, except for the root "/", which is not doubled to
    // "//".
    const QString expected = df == QLatin1String("/") ? df : df + QLatin1Char('/');
    EXPECT_EQ(MountPointOf(temp.path()), expected);
    EXPECT_EQ(MountPointOf(temp.file(QStringLiteral("no/such/file.TMP"))), expected);
}

TEST(DiskSpace, MountPointsOfOtherFileSystems)
{
    EXPECT_EQ(MountPointOf(QStringLiteral("/")), QStringLiteral("/"));
    // Checked only where df confirms /proc is a mount of its own; a file inside it then maps to
    // "/proc/".
    if (DfTarget(QStringLiteral("/proc")) == QLatin1String("/proc")) {
        EXPECT_EQ(MountPointOf(QStringLiteral("/proc/self/status")), QStringLiteral("/proc/"));
    }
    // A top-level folder that does not exist falls back to the root's mount point.
    EXPECT_EQ(MountPointOf(QStringLiteral("/no-such-top-folder/x")), MountPointOf(QStringLiteral("/")));
}

TEST(Folders, CreateFolderMakesOneLevelAndTheQueriesTellFilesFromFolders)
{
    testsupport::ScopedTempDir temp;
    const QString dir = temp.file(QStringLiteral("cap"));
    EXPECT_FALSE(FolderExists(dir));
    // The parent "a" does not exist, and CreateFolder does not make intermediate folders.
    EXPECT_FALSE(CreateFolder(temp.file(QStringLiteral("a/b"))));  // one level only
    EXPECT_TRUE(CreateFolder(dir));
    EXPECT_FALSE(CreateFolder(dir));  // already there
    EXPECT_TRUE(FolderExists(dir));
    EXPECT_FALSE(FileExists(dir));
    // The umask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // Folders get mode 0755 less the process umask: umask 022 leaves 0755, umask 077 gives 0700.
    EXPECT_EQ(ModeOf(dir), mode_t(0755 & ~mask));

    const QString file = dir + QStringLiteral("/f.TMP");
    EXPECT_FALSE(FileExists(file));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FolderExists(file));
    // DeleteFile reports success only when it removes a file, so the second call on the same path
    // fails.
    EXPECT_TRUE(DeleteFile(file));
    EXPECT_FALSE(FileExists(file));
    EXPECT_FALSE(DeleteFile(file));
    // An empty path is neither a file nor a folder.
    EXPECT_FALSE(FileExists(QString()));
    EXPECT_FALSE(FolderExists(QString()));
}

TEST(MulDiv, RoundsToNearestWithA64BitIntermediate)
{
    struct Case {
        int number, numerator, denominator, expected;
    };
    // Worked examples: 3 * 400 / 470 = 2.553 rounds to 3, and -5 * -7 / 3 = 11.67 rounds to 12; a
    // result outside int and a zero denominator both give -1.
    const Case cases[] = {
        {0, 400, 470, 0},
        {1, 400, 470, 1},      // 0.851 -> 1
        {3, 400, 470, 3},      // 2.553 -> 3
        {469, 400, 470, 399},  // 399.15 -> 399
        {470, 400, 470, 400},
        {1, 1, 2, 1},          // halves away from zero
        {3, 1, 2, 2},
        {-1, 1, 2, -1},
        {-3, 1, 2, -2},
        {1, -1, 2, -1},
        {1, 1, -2, -1},
        {-5, -7, 3, 12},       // 11.67 -> 12
        {7, 10, -3, -23},      // -23.33 -> -23
        {32768 - 32767, 83, 32768, 0},
        {32768 + 32768, 83, 32768, 166},
        {100000, 100000, 100000, 100000},        // 10^10 overflows 32 bits in the middle
        {2000000000, 2000000000, 1000000000, -1},  // result too big for an int
        {INT_MIN, 1, 1, INT_MIN},
        {INT_MIN, -1, 1, -1},                     // 2^31 does not fit
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {5, 5, 0, -1},                            // no denominator
        {0, 0, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
            << c.number << " * " << c.numerator << " / " << c.denominator;
}

// As the cases show, the low byte is the key code, and 0x2000, 0x4000 and 0x8000 add Shift, Ctrl
// and Alt, named in that order and joined with '+'; 0x4043 is Ctrl with key 0x43, 'C'.
TEST(ShortCut, NamesKeysAndModifiersAsTheClassLibraryDoes)
{
    struct Case {
        std::uint16_t shortcut;
        const char* text;
    };
    const Case cases[] = {
        {0, ""},
        {27, "Esc"},
        {13, "Enter"},
        {0x09, "Tab"},
        {0x20, "Space"},
        {0x08, "BkSp"},
        {0x2D, "Ins"},
        {0x2E, "Del"},
        {0x24, "Home"},
        {0x23, "End"},
        {0x21, "PgUp"},
        {0x22, "PgDn"},
        {0x25, "Left"},
        {0x26, "Up"},
        {0x27, "Right"},
        {0x28, "Down"},
        {0x70, "F1"},
        {0x7B, "F12"},
        {'A', "A"},
        {'Z', "Z"},
        {'0', "0"},
        {'9', "9"},
        {0x4043, "Ctrl+C"},
        {0x2000 | 0x70, "Shift+F1"},
        {0x8000 | 'X', "Alt+X"},
        {0xE000 | 0x2E, "Shift+Ctrl+Alt+Del"},
        {0x4000, ""},  // a modifier alone names nothing
        {0x60, ""},    // a key without a name
    };
    // std::hex prints a failing shortcut in hex so it matches the table.
    for (const Case& c : cases)
        EXPECT_EQ(ShortCutToText(c.shortcut), QString::fromUtf8(c.text)) << std::hex << c.shortcut;
}

TEST(Fonts, ChineseFormFontsResolveToAFontWithTheGlyphsAtTheAskedPixelSize)
{
    // Every character of the sample, including the characters of the font names, must have a glyph
    // in the font the request resolves to.
    const QString sample = QStringLiteral("細明體錄影");
    struct Case {
        QFont font;
        QString asked;
    };
    const Case cases[] = {
        {MingLiUFont(12), QStringLiteral("細明體")},
        {PMingLiUFont(16), QStringLiteral("新細明體")},
        {NamedFont(QStringLiteral("細明體"), 12), QStringLiteral("細明體")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.font.families().value(0), c.asked);
        EXPECT_TRUE(c.font.families().contains(QStringLiteral("AR PL UMing TW")));
        const QFontMetrics metrics(c.font);
        for (QChar ch : sample)
            EXPECT_TRUE(metrics.inFont(ch)) << c.asked.toStdString();
    }
    // Sizes are given in pixels, not points.
    EXPECT_EQ(MingLiUFont(12).pixelSize(), 12);
    EXPECT_EQ(SansFont(11).pixelSize(), 11);
    // SansFont asks for "MS Sans Serif" first, and NamedFont keeps whatever family name it is
    // given.
    EXPECT_EQ(SansFont(11).families().value(0), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(NamedFont(QStringLiteral("Times New Roman"), 20).families().value(0), QStringLiteral("Times New Roman"));
    EXPECT_EQ(NamedFont(QStringLiteral("Times New Roman"), 20).pixelSize(), 20);
}

}  // namespace
}  // namespace shell
