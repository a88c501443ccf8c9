// File identity and the non-blocking open of regular files.
#include "app/file_identity.h"

#include "input/image_loader.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns the system's file status into a FileIdentity and opens regular files together with the
// identity of what was opened. Lookups by path and by open descriptor both end in identityOf, so
// their results can be compared field by field. Failures come back as none or false, and the
// functions that take a reason fill it only when the caller passed one.
qint64 nanoseconds(const struct timespec& t)
{
    // Widened before multiplying, so the product is computed in 64 bits: 5 s and 250 ns give
    // 5000000250.
    return qint64(t.tv_sec) * 1000000000 + qint64(t.tv_nsec);
}

FileIdentity identityOf(const struct stat& s)
{
    FileIdentity id;
    id.device = quint64(s.st_dev);
    id.inode = quint64(s.st_ino);
    id.size = qint64(s.st_size);
    id.modifiedNs = nanoseconds(s.st_mtim);
    // Programs can set the modification time back, but doing so moves the status change time, so
    // both are kept.
    id.changedNs = nanoseconds(s.st_ctim);
    return id;
}

const char* kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

void setReason(QString* reason, const QString& text)
{
    if (reason)
        *reason = text;
}

QString notRegular(const QString& path, mode_t mode)
{
    return QStringLiteral("%1 is %2, not a regular file").arg(path, QLatin1String(kindOf(mode)));
}

} // namespace

qint64 wallClockNs()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

std::optional<FileIdentity> openFileIdentity(const QFile& file)
{
    struct stat s {};
    // Asks the descriptor, so renaming or replacing the path after the open does not alter the
    // answer.
    if (file.handle() < 0 || ::fstat(file.handle(), &s) != 0)
        return std::nullopt;
    return identityOf(s);
}

std::optional<FileIdentity> regularFileIdentity(const QString& path, QString* reason)
{
    struct stat s {};
    if (::stat(QFile::encodeName(path).constData(), &s) != 0) {
        setReason(reason, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return std::nullopt;
    }
    if (!S_ISREG(s.st_mode)) {
        setReason(reason, notRegular(path, s.st_mode));
        return std::nullopt;
    }
    return identityOf(s);
}

bool openRegularFile(const QString& path, QFile& file, FileIdentity* identity, QString* reason)
{
    // The open (which never waits on a FIFO and checks what it opened) is the loader's; only
    // when it fails is the path looked at again, for a reason that names what the file is.
    QString why;
    if (!openRegularFile(file, path, &why)) {
        // If this second look fails, it has already written its own reason; the loader's text is
        // used only when the path does name a regular file.
        if (regularFileIdentity(path, reason))
            setReason(reason, QStringLiteral("%1: %2").arg(path, why));
        return false;
    }
    const std::optional<FileIdentity> opened = openFileIdentity(file);
    if (!opened) {
        // Closed again so that a false return does not leave the caller's file open.
        file.close();
        setReason(reason, QStringLiteral("%1: its identity cannot be read").arg(path));
        return false;
    }
    if (identity)
        *identity = *opened;
    return true;
}
