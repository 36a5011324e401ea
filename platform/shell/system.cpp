/*
 * Implements the system helpers on POSIX calls, converting each QString path with
 * QFile::encodeName before it reaches the kernel. Disk-space and mount-point queries start from
 * the nearest existing ancestor of the path, with symbolic links resolved. So a path that does not
 * exist yet still reports the file system that holds its nearest existing folder. Temporary names
 * are claimed with an exclusive create, so a returned name is a file this call made.
 */
#include "platform/shell/system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace shell {

namespace {

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

// The nearest ancestor of path (or path itself) that exists, with symbolic links resolved, so
// that walking up from it follows the real folders. Empty when not even "/" can be examined.
QString NearestExistingAncestor(const QString& path)
{
    // An empty path means the working folder. The path is made absolute and cleaned, so cutting at
    // the last "/" walks up one level at a time: "/a/b/c", then "/a/b", "/a" and "/".
    QString current = QDir::cleanPath(QFileInfo(path.isEmpty() ? QStringLiteral(".") : path).absoluteFilePath());
    for (;;) {
        struct stat st {};
        if (::stat(Native(current).constData(), &st) == 0) {
            const QString canonical = QFileInfo(current).canonicalFilePath();
            return canonical.isEmpty() ? current : canonical;
        }
        if (current == QLatin1String("/"))
            return {};
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        current = slash <= 0 ? QStringLiteral("/") : current.left(slash);
    }
}

QString ParentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A single component under the root, such as "/a", has "/" as its parent, and so does a name
    // with no slash.
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString WithTrailingSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Names of the keys a shortcut can carry, in the class library's wording.
QString KeyName(unsigned key)
{
    switch (key) {
    case 0x08: return QStringLiteral("BkSp");
    case 0x09: return QStringLiteral("Tab");
    case 0x0D: return QStringLiteral("Enter");
    case 0x1B: return QStringLiteral("Esc");
    case 0x20: return QStringLiteral("Space");
    case 0x21: return QStringLiteral("PgUp");
    case 0x22: return QStringLiteral("PgDn");
    case 0x23: return QStringLiteral("End");
    case 0x24: return QStringLiteral("Home");
    case 0x25: return QStringLiteral("Left");
    case 0x26: return QStringLiteral("Up");
    case 0x27: return QStringLiteral("Right");
    case 0x28: return QStringLiteral("Down");
    case 0x2D: return QStringLiteral("Ins");
    case 0x2E: return QStringLiteral("Del");
    default: break;
    }
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'))
        return QString(QChar(key));
    // 0x70 to 0x7B give F1 to F12.
    if (key >= 0x70 && key <= 0x7B)
        return QStringLiteral("F%1").arg(key - 0x70 + 1);
    return {};
}

const QString kUming = QStringLiteral("AR PL UMing TW");

QFont FontOf(const QStringList& families, int pixelHeight, QFont::StyleHint hint = QFont::AnyStyle)
{
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(hint);
    // A height of zero or less keeps the default size.
    if (pixelHeight > 0)
        font.setPixelSize(pixelHeight);
    return font;
}

}  // namespace

QString TempPath()
{
    const QString path = QDir::tempPath();
    return path.isEmpty() ? QString() : WithTrailingSlash(path);
}

QString MakeTempFileName(const QString& folder, const QString& prefix)
{
    return MakeTempFileName(folder, prefix, *QRandomGenerator::global());
}

QString MakeTempFileName(const QString& folder, const QString& prefix, QRandomGenerator& numbers)
{
    if (folder.isEmpty())
        return {};
    const QString base = WithTrailingSlash(folder) + prefix;
    // Four hex digits as the old platform made them; once that space looks crowded, longer
    // numbers, so a folder full of old capture files still yields a name.
    for (int attempt = 0; attempt < 400; ++attempt) {
        // The first 200 attempts use four digits, 0001 to FFFF; the last 200 use eight.
        const int digits = attempt < 200 ? 4 : 8;
        const quint32 limit = digits == 4 ? 0xFFFFu : 0xFFFFFFFFu;
        // bounded() gives 0 to limit-1, so the number runs from 1 to limit. With four digits, 0x2A
        // becomes "002A.TMP"; only the number and the suffix are upper-cased, not the prefix.
        const quint32 number = numbers.bounded(quint64(limit)) + 1;  // never 0
        const QString name = base + QStringLiteral("%1.TMP").arg(number, digits, 16, QLatin1Char('0')).toUpper();
        // O_EXCL makes the create fail with EEXIST when the name is taken, so an existing file is
        // never reused; the new file is closed at once and left empty for the caller.
        const int fd = ::open(Native(name).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Any other error, such as a missing folder or no permission, is not retried with another
        // name; the call returns empty.
        if (errno != EEXIST)
            return {};
    }
    return {};
}

DiskSpace DiskSpaceOf(const QString& path)
{
    DiskSpace space;
    const QString existing = NearestExistingAncestor(path);
    if (existing.isEmpty())
        return space;
    struct statvfs vfs {};
    if (::statvfs(Native(existing).constData(), &vfs) != 0)
        return space;
    // Both counts are widened to 64 bits before they are multiplied by the fragment size; f_bavail
    // leaves out the blocks reserved for the superuser.
    space.totalBytes = static_cast<std::int64_t>(vfs.f_blocks) * static_cast<std::int64_t>(vfs.f_frsize);
    space.availableBytes = static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
    return space;
}

QString MountPointOf(const QString& path)
{
    QString current = NearestExistingAncestor(path);
    if (current.isEmpty())
        return {};
    struct stat st {};
    if (::stat(Native(current).constData(), &st) != 0)
        return {};
    const dev_t device = st.st_dev;
    // Walks up while the parent is on the same device; the first parent on another device marks
    // the mount boundary. Example: "/mnt/usb/clips/x.avi" on a file system mounted at /mnt/usb
    // gives "/mnt/usb/".
    while (current != QLatin1String("/")) {
        const QString parent = ParentOf(current);
        struct stat parentSt {};
        if (::stat(Native(parent).constData(), &parentSt) != 0 || parentSt.st_dev != device)
            break;
        current = parent;
    }
    return WithTrailingSlash(current);
}

bool FolderExists(const QString& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return !path.isEmpty() && ::stat(Native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolder(const QString& path)
{
    return !path.isEmpty() && ::mkdir(Native(path).constData(), 0755) == 0;
}

bool FileExists(const QString& path)
{
    struct stat st {};
    // Anything that exists and is not a folder counts, including devices and sockets.
    return !path.isEmpty() && ::stat(Native(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DeleteFile(const QString& path)
{
    return !path.isEmpty() && ::unlink(Native(path).constData()) == 0;
}

bool OwnRegularFile(const QString& path)
{
    struct stat st {};
    // lstat examines the link itself, so a symbolic link fails the S_ISREG test; ownership is
    // compared with the effective user.
    return !path.isEmpty() && ::lstat(Native(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == ::geteuid();
}

int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    const std::int64_t product = static_cast<std::int64_t>(number) * numerator;
    const bool negative = (product < 0) != (denominator < 0);
    // The sign is kept apart and rounding is done on magnitudes; negating through unsigned
    // arithmetic avoids signed overflow when an operand or the product is at its type's minimum.
    const std::uint64_t magnitude = product < 0 ? 0 - static_cast<std::uint64_t>(product) : static_cast<std::uint64_t>(product);
    const std::uint64_t divisor = denominator < 0 ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(denominator))
                                                  : static_cast<std::uint64_t>(denominator);
    // The remainder is below the divisor, so doubling it fits. Example: MulDiv(10, 3, 4) is 30/4 =
    // 7 remainder 2, and 2*2 >= 4 gives 8; MulDiv(-10, 3, 4) gives -8.
    std::uint64_t quotient = magnitude / divisor;
    // Halves round away from zero.
    if ((magnitude % divisor) * 2 >= divisor)
        ++quotient;
    // A result that does not fit an int is an error, as on the old platform.
    const std::uint64_t limit = negative ? std::uint64_t(INT_MAX) + 1 : std::uint64_t(INT_MAX);
    // A negative result may reach INT_MIN, which is one beyond INT_MAX in magnitude.
    if (quotient > limit)
        return -1;
    return negative ? static_cast<int>(0 - static_cast<std::int64_t>(quotient)) : static_cast<int>(quotient);
}

QString ShortCutToText(std::uint16_t shortcut)
{
    // Only the low byte names the key, and bits 0x0100 to 0x1FFF are ignored; an unnamed key gives
    // an empty text whatever its modifiers.
    const QString name = KeyName(shortcut & 0xFFu);
    if (name.isEmpty())
        return {};
    QString text;
    // Modifiers are written in the fixed order Shift, Ctrl, Alt, so 0x6043 gives "Shift+Ctrl+C".
    if (shortcut & 0x2000)
        text += QStringLiteral("Shift+");
    if (shortcut & 0x4000)
        text += QStringLiteral("Ctrl+");
    if (shortcut & 0x8000)
        text += QStringLiteral("Alt+");
    return text + name;
}

QFont MingLiUFont(int pixelHeight)
{
    return FontOf({QStringLiteral("細明體"), kUming}, pixelHeight, QFont::Serif);
}

QFont PMingLiUFont(int pixelHeight)
{
    return FontOf({QStringLiteral("新細明體"), kUming}, pixelHeight, QFont::Serif);
}

QFont SansFont(int pixelHeight)
{
    // The desktop's sans font first; the Chinese captions of the forms fall back to UMing.
    return FontOf({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"), kUming}, pixelHeight,
                  QFont::SansSerif);
}

QFont NamedFont(const QString& family, int pixelHeight)
{
    if (family == QStringLiteral("細明體"))
        return MingLiUFont(pixelHeight);
    if (family == QStringLiteral("新細明體"))
        return PMingLiUFont(pixelHeight);
    if (family == QStringLiteral("MS Sans Serif"))
        return SansFont(pixelHeight);
    // Any other family is asked for as named, with UMing as the fallback and no style hint.
    return FontOf({family, kUming}, pixelHeight);
}

}  // namespace shell
