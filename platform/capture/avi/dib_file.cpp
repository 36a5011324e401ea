#include "platform/capture/avi/dib_file.h"

#include "platform/posix/whole_file.h"
#include "platform/shell/failure.h"

#include <QFile>
#include <bit>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace vfw {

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

    // The picture appears under its name only when whole, so an earlier file of that name is
    // never left half overwritten. Every failure says what the system said: a full disk must
    // read as a full disk.
    const std::string target = QFile::encodeName(path).toStdString();
    std::string folder, base;
    posix::SplitPath(target, folder, base);
    posix::PendingFile out(folder, base);
    const bool ok = out.Create() && posix::WriteAt(out.Fd(), &file, sizeof file, 0) &&
              posix::WriteAt(out.Fd(), &info, sizeof info, sizeof file) &&
              posix::WriteAt(out.Fd(), frame.Data(), frame.Size(), file.bfOffBits) &&
              ::fchmod(out.Fd(), posix::ReplacementMode(target)) == 0 && ::fsync(out.Fd()) == 0 &&
              out.Publish();
    if (!ok && error != nullptr)
        *error = shell::SystemErrorText(errno);
    return ok;
}

}  // namespace vfw
