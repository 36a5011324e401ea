#include "platform/capture/avi/dib_file.h"

#include "platform/shell/failure.h"

#include <QFile>
#include <QRandomGenerator>
#include <bit>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vfw {

namespace {

// A new file beside `target` with a name nobody else has; the umask applies to its mode as it
// does to any file the user makes.
int CreateBeside(const QByteArray& target, QByteArray& name, int& error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            error = errno;
            return -1;
        }
    }
    error = EEXIST;
    return -1;
}

int WriteAll(int fd, const iovec* parts, std::size_t count)
{
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
        total += parts[i].iov_len;
    std::size_t done = 0;
    while (done < total) {
        // Rebuild the vector from where the last write stopped.
        iovec rest[3];
        std::size_t n = 0, skip = done;
        for (std::size_t i = 0; i < count; ++i) {
            if (skip >= parts[i].iov_len) {
                skip -= parts[i].iov_len;
                continue;
            }
            rest[n++] = {static_cast<char*>(parts[i].iov_base) + skip, parts[i].iov_len - skip};
            skip = 0;
        }
        const ssize_t written = ::writev(fd, rest, static_cast<int>(n));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

// A picture saved over an earlier one keeps that file's permissions.
int KeepModeOf(const QByteArray& target, int fd)
{
    struct stat old {};
    if (::stat(target.constData(), &old) != 0)
        return 0;
    return ::fchmod(fd, old.st_mode & 07777) == 0 ? 0 : errno;
}

}  // namespace

// The records are written as they lie in memory, which is the file's little-endian layout.
static_assert(std::endian::native == std::endian::little);

BITMAPINFOHEADER DibHeader(const FrameFormat& format)
{
    BITMAPINFOHEADER header;
    header.biWidth = format.width;
    header.biHeight = format.height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = format.ImageBytes();
    return header;
}

bool WriteDibFile(const QString& path, const Frame& frame, QString* error)
{
    const BITMAPINFOHEADER info = DibHeader(frame.format);
    BITMAPFILEHEADER file;
    file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    file.bfSize = file.bfOffBits + info.biSizeImage;
    const iovec parts[] = {
        {&file, sizeof file},
        {const_cast<BITMAPINFOHEADER*>(&info), sizeof info},
        {const_cast<std::uint8_t*>(frame.Data()), frame.Size()},
    };

    // The picture is written beside its name and renamed into place when whole, so an earlier
    // file of that name is never left half overwritten. Every failure says what the system said:
    // a full disk must read as a full disk.
    const QByteArray target = QFile::encodeName(path);
    int rc = 0;
    QByteArray temporary;
    const int fd = CreateBeside(target, temporary, rc);
    if (fd >= 0) {
        rc = WriteAll(fd, parts, std::size(parts));
        if (rc == 0)
            rc = KeepModeOf(target, fd);
        if (::close(fd) != 0 && rc == 0)
            rc = errno;
        if (rc == 0 && ::rename(temporary.constData(), target.constData()) != 0)
            rc = errno;
        if (rc != 0)
            ::unlink(temporary.constData());
    }
    if (rc != 0 && error != nullptr)
        *error = shell::SystemErrorText(rc);
    return rc == 0;
}

}  // namespace vfw
