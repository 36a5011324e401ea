#include "platform/capture/avi/dib_file.h"

#include <QSaveFile>
#include <bit>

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

    QSaveFile out(path);
    bool ok = out.open(QIODevice::WriteOnly);
    ok = ok && out.write(reinterpret_cast<const char*>(&file), sizeof file) == static_cast<qint64>(sizeof file);
    ok = ok && out.write(reinterpret_cast<const char*>(&info), sizeof info) == static_cast<qint64>(sizeof info);
    ok = ok && out.write(reinterpret_cast<const char*>(frame.Data()), static_cast<qint64>(frame.Size()))
                   == static_cast<qint64>(frame.Size());
    ok = ok && out.commit();
    if (!ok && error != nullptr)
        *error = out.errorString();
    return ok;  // an uncommitted QSaveFile removes its temporary file
}

}  // namespace vfw
