// Which capture files belong to runs of the program that are still alive.
//
// A recording survives a crash in its capture file, but the file has a random temporary name (or
// one the user chose long ago), and the next start makes a new one. So each run leaves a small
// record in the temporary folder naming its capture file, and holds an flock() on it for as long
// as it lives. The kernel drops the lock however the run ends, so at the next start a record that
// can be locked belongs to a run that is gone: if the run did not remove it on its way out, the
// run ended abnormally (or was told to keep its recording) and its capture file may hold a
// recording worth saving. A record that cannot be locked belongs to a live run and is left alone.
//
// Records are "vidcap-run-XXXXXXXX" files in the temporary folder, mode 0600, written once and
// never changed: a new capture file gets a new record and the old one goes. Only records owned by
// the user and not reached through a symbolic link are read.
#pragma once

#include <QString>
#include <memory>
#include <vector>

namespace shell {

// This run's claim on its capture file.
class RunRecord {
public:
    RunRecord() = default;
    ~RunRecord();  // removes the record unless Keep() was called
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    // Names the run's capture file: writes a new record for it in the temporary folder (locked
    // before any other run can see it) and removes the previous one. An empty path removes the
    // record. False when no record could be written (the reason is noted as a failure).
    bool SetCaptureFile(const QString& path);
    QString CaptureFile() const { return captureFile_; }
    // The capture file stays for the next start to offer: the record is left on disk.
    void Keep() { keep_ = true; }
    QString RecordPath() const { return recordPath_; }

private:
    void Drop();

    int fd_ = -1;
    QString recordPath_;
    QString captureFile_;
    bool keep_ = false;
};

// The record of a run that has ended without removing it, locked by this object while it lives,
// so that two starts never handle the same one.
class AbandonedRun {
public:
    AbandonedRun(int fd, QString recordPath, QString captureFile);
    ~AbandonedRun();  // releases the lock; the record stays unless Forget() was called
    AbandonedRun(const AbandonedRun&) = delete;
    AbandonedRun& operator=(const AbandonedRun&) = delete;

    const QString& CaptureFile() const { return captureFile_; }
    const QString& RecordPath() const { return recordPath_; }
    // The capture file has been dealt with: the record goes.
    void Forget();

private:
    int fd_;
    QString recordPath_;
    QString captureFile_;
};

// The records in `folder` (the temporary folder when empty) of runs that are no longer alive,
// each locked. A capture file that a live run claims now is never among them, even when an
// ended run named it too.
std::vector<std::unique_ptr<AbandonedRun>> FindAbandonedRuns(const QString& folder = QString());

}  // namespace shell
