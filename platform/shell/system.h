// Operating-system services the program needs beside the shell: temporary files, disk space,
// folders and files, integer helpers, key names and fonts.
#pragma once

#include <QFont>
#include <QString>
#include <cstdint>

class QRandomGenerator;

namespace shell {

// The temporary folder (Qt's temp path, which honours TMPDIR) with a trailing "/"; empty on failure.
QString TempPath();

// Makes a new, empty, uniquely named file "<folder>/<prefix>XXXX.TMP" with exclusive create and
// mode 0600, and returns its full name; empty on failure.
QString MakeTempFileName(const QString& folder, const QString& prefix);
// The same with the numbers drawn from the given generator (a seeded one makes the names repeatable).
QString MakeTempFileName(const QString& folder, const QString& prefix, QRandomGenerator& numbers);

struct DiskSpace {
    std::int64_t totalBytes = -1;      // -1 when the query failed
    std::int64_t availableBytes = -1;  // space available to the user
};
// Size and free space of the file system that holds path (a file or folder, existing or not:
// the nearest existing ancestor is asked).
DiskSpace DiskSpaceOf(const QString& path);
// The mount point that holds path, with a trailing "/" ("/" for the root file system).
QString MountPointOf(const QString& path);

bool FolderExists(const QString& path);
bool CreateFolder(const QString& path);  // one level, like mkdir
bool FileExists(const QString& path);
bool DeleteFile(const QString& path);
// A regular file of this user at path itself (a symbolic link there is not followed).
bool OwnRegularFile(const QString& path);

// number * numerator / denominator with a 64-bit intermediate, rounded to nearest; -1 when the
// denominator is 0 (as the old platform's MulDiv did).
int MulDiv(int number, int numerator, int denominator);

// The text of a shortcut value: virtual key in the low byte, modifiers in the high byte
// (0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt), e.g. "Esc" for 27, "Ctrl+C" for 0x4043.
QString ShortCutToText(std::uint16_t shortcut);

// Fonts named by the forms, with the fallbacks a Linux desktop has.
QFont MingLiUFont(int pixelHeight);     // "細明體"
QFont PMingLiUFont(int pixelHeight);    // "新細明體"
QFont SansFont(int pixelHeight);        // "MS Sans Serif"
QFont NamedFont(const QString& family, int pixelHeight);  // other families, e.g. "Times New Roman"

}  // namespace shell
