// The private folder of the local host link and the lock that serialises slot claims.
#include "app/host_link.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// The folder must be a real directory of ours that no one else can enter: another user
// who could reach the sockets could send requests. A folder that fails is not used.
bool makePrivateFolder(const QString& folder)
{
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info;
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0)
        return false;
    return true;
}
#endif

} // namespace

QString hostLinkFolder()
{
#ifdef Q_OS_UNIX
    // XDG_RUNTIME_DIR is the user's own by definition; without it the folder goes into the
    // temporary folder, where the ownership check above matters most.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder =
        !runtime.isEmpty() ? runtime + QStringLiteral("/qorva-sim")
                           : QDir::tempPath() + QStringLiteral("/qorva-sim-") + QString::number(::geteuid());
    return makePrivateFolder(folder) ? folder : QString();
#else
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty() || !QDir().mkpath(runtime + QStringLiteral("/qorva-sim")))
        return QString();
    return runtime + QStringLiteral("/qorva-sim");
#endif
}

QString hostLinkPath(const QString& title)
{
    const QString folder = hostLinkFolder();
    if (folder.isEmpty())
        return QString();
    // A company name could hold a separator; keep the socket a single file of the folder.
    QString name = title;
    name.replace(QLatin1Char('%'), QStringLiteral("%25")).replace(QLatin1Char('/'), QStringLiteral("%2F"));
    return folder + QLatin1Char('/') + name;
}

namespace {

std::unique_ptr<QLockFile>& claimLock()
{
    static std::unique_ptr<QLockFile> lock;
    return lock;
}

} // namespace

void lockSlotClaims(int timeoutMs)
{
    const QString folder = hostLinkFolder();
    if (folder.isEmpty())
        return;
    auto lock = std::make_unique<QLockFile>(folder + QStringLiteral("/slots.lock"));
    // A lock left by a copy that died is taken over at once (its process is gone); one held
    // by a copy that hangs is given up on after the timeout rather than blocking start-up.
    if (lock->tryLock(timeoutMs))
        claimLock() = std::move(lock);
}

void unlockSlotClaims()
{
    claimLock().reset();
}
