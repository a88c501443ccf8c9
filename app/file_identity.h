#pragma once
// What makes a file the same file for the document cache, and the job runner's opening of
// documents and designs: only regular files, and never an open that waits (a FIFO would
// block the service until something wrote to it).
#include <QString>
#include <QtGlobal>

#include <optional>

class QFile;

struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0; // nanoseconds since the epoch, where the file system has them
    qint64 changedNs = 0;  // status change: moves on every write and every change of times

    bool operator==(const FileIdentity& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs &&
               changedNs == o.changedNs;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// The wall clock in nanoseconds since the epoch, the scale of the file times.
qint64 wallClockNs();

// The identity of the regular file at `path`; none, with a reason, when nothing is there or
// it is not a regular file (a folder, FIFO, socket or device). Symbolic links are followed.
std::optional<FileIdentity> regularFileIdentity(const QString& path, QString* reason = nullptr);

// Opens the regular file at `path` read-only without waiting on it, into `file`, and gives
// the identity of what was opened. False, with a reason, when it cannot be opened or is not
// a regular file.
bool openRegularFile(const QString& path, QFile& file, FileIdentity* identity = nullptr,
                     QString* reason = nullptr);
// The identity of the file open in `file` now; none when it cannot be told.
std::optional<FileIdentity> openFileIdentity(const QFile& file);
