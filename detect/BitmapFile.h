// Loading the change detector's reference picture from a Windows bitmap (BMP) file.
#pragma once

#include <QImage>
#include <QString>

struct TBitmapLoadResult {
    QImage Picture;  // null when the load failed
    QString Error;   // empty on success; otherwise a text for the error box
    bool Ok() const { return Error.isEmpty(); }
};

// Loads the file as a Windows bitmap whatever its extension. Fails with a clear error text when
// the file cannot be read or is not a valid bitmap: empty, truncated header, no "BM" signature,
// unknown header size, zero or negative size, unsupported depth or compression, pixel data that
// lies beyond the end of the file, or data the decoder rejects.
TBitmapLoadResult LoadBitmapFile(const QString& FileName);
