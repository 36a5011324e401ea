#include "platform/shell/run_record.h"

#include "platform/shell/failure.h"
#include "platform/shell/system.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

namespace {

const QString kPrefix = QStringLiteral("vidcap-run-");
// A record holds one path; anything longer is not one of ours.
constexpr qint64 kMaxRecord = 65536;

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

QString Folder(const QString& folder)
{
    const QString path = folder.isEmpty() ? TempPath() : folder;
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

bool WriteAll(int fd, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads a record through fd: a regular file of the user's own, of a sane size. Empty when it is
// not one.
QString ReadRecord(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size <= 0 ||
        st.st_size > kMaxRecord)
        return {};
    QByteArray bytes(static_cast<qsizetype>(st.st_size), '\0');
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        done += n;
    }
    return QFile::decodeName(bytes);
}

}  // namespace

// ---- this run's record ----

RunRecord::~RunRecord()
{
    if (keep_ && fd_ >= 0) {
        ::close(fd_);  // the lock goes; the record stays for the next start
        return;
    }
    Drop();
}

bool RunRecord::SetCaptureFile(const QString& path)
{
    if (path == captureFile_ && (fd_ >= 0 || path.isEmpty()))
        return true;
    if (path.isEmpty()) {
        Drop();
        captureFile_.clear();
        return true;
    }
    const QString folder = Folder(QString());
    // Written and locked under a name no search looks at, then renamed: a record is complete and
    // locked from the moment another start can see it.
    QString name;
    QString pending;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const QString number = QString::number(QRandomGenerator::global()->generate64(), 16);
        name = folder + kPrefix + number;
        pending = folder + QStringLiteral(".") + kPrefix + number;
        fd = ::open(Native(pending).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        NoteFailure(QStringLiteral("Cannot write the record of this run's capture file"), folder, errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !WriteAll(fd, Native(path)) ||
        ::rename(Native(pending).constData(), Native(name).constData()) != 0) {
        NoteFailure(QStringLiteral("Cannot write the record of this run's capture file"), pending, errno);
        ::unlink(Native(pending).constData());
        ::close(fd);
        return false;
    }
    Drop();
    fd_ = fd;
    recordPath_ = name;
    captureFile_ = path;
    return true;
}

void RunRecord::Drop()
{
    if (fd_ < 0)
        return;
    // Removed while still locked, so no start can take it for an ended run's record.
    ::unlink(Native(recordPath_).constData());
    ::close(fd_);
    fd_ = -1;
    recordPath_.clear();
}

// ---- records of ended runs ----

AbandonedRun::AbandonedRun(int fd, QString recordPath, QString captureFile)
    : fd_(fd), recordPath_(std::move(recordPath)), captureFile_(std::move(captureFile))
{
}

AbandonedRun::~AbandonedRun()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void AbandonedRun::Forget()
{
    if (fd_ < 0)
        return;
    // Records are never renamed over, so the name still means the file this object holds.
    ::unlink(Native(recordPath_).constData());
    ::close(fd_);
    fd_ = -1;
}

std::vector<std::unique_ptr<AbandonedRun>> FindAbandonedRuns(const QString& folder)
{
    const QString dir = Folder(folder);
    const QStringList names =
        QDir(dir).entryList({kPrefix + QStringLiteral("*")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    std::vector<std::unique_ptr<AbandonedRun>> ended;
    QSet<QString> claimed;  // capture files of live runs
    for (const QString& name : names) {
        const QString path = dir + name;
        const int fd = ::open(Native(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        const QString captureFile = ReadRecord(fd);
        if (captureFile.isEmpty()) {
            ::close(fd);
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            claimed.insert(captureFile);
            ::close(fd);
            continue;
        }
        ended.push_back(std::make_unique<AbandonedRun>(fd, path, captureFile));
    }
    std::erase_if(ended, [&claimed](const std::unique_ptr<AbandonedRun>& run) {
        return claimed.contains(run->CaptureFile());
    });
    return ended;
}

}  // namespace shell
