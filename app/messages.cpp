// Process start-up shared by the service and the command line, and the one message handler.
#include "app/messages.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <Magick++.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::atomic<bool> shown{false};
char programName[64] = "qorva";

const char* kindOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "error";
    case QtFatalMsg:
        return "fatal";
    }
    return "message";
}

void handleMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // A fatal message ends the process right after this handler: it is always told why.
    if (type != QtFatalMsg && !shown.load(std::memory_order_relaxed))
        return;
    const QByteArray line = text.toLocal8Bit();
    std::fprintf(stderr, "%s: %s: %s\n", programName, kindOf(type), line.constData());
}

// The imaging library reports through handlers of its own; they join the toolkit's messages.
void magickWarning(const MagickCore::ExceptionType, const char* reason, const char* description)
{
    qWarning("imaging library: %s%s%s", reason ? reason : "", description ? ": " : "",
             description ? description : "");
}

void magickError(const MagickCore::ExceptionType, const char* reason, const char* description)
{
    qCritical("imaging library: %s%s%s", reason ? reason : "", description ? ": " : "",
              description ? description : "");
}

bool isSetAndNotEmpty(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

#ifdef Q_OS_UNIX
// A real directory of ours that no one else can enter, or false.
bool isPrivateFolder(const QByteArray& name)
{
    struct stat info;
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    return (info.st_mode & 077) == 0 || ::chmod(name.constData(), 0700) == 0;
}
#endif

} // namespace

QString privateRuntimeFolder()
{
#ifdef Q_OS_UNIX
    const QString base = QDir::tempPath() + QStringLiteral("/qorva-runtime-") + QString::number(::geteuid());
    const QByteArray name = QFile::encodeName(base);
    if ((::mkdir(name.constData(), 0700) == 0 || errno == EEXIST) && isPrivateFolder(name))
        return base;
    // Someone else holds that name: a fresh folder of our own instead.
    QByteArray pattern = name + "-XXXXXX";
    if (::mkdtemp(pattern.data()))
        return QFile::decodeName(pattern);
    return QString();
#else
    return QString();
#endif
}

bool hasEarlyFlag(int argc, char** argv, const char* flag)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        if (std::strcmp(argv[i], flag) == 0)
            return true;
    }
    return false;
}

void prepareProcess(int argc, char** argv, ProcessFront front)
{
    if (argc > 0 && argv[0]) {
        const char* slash = std::strrchr(argv[0], '/');
        std::snprintf(programName, sizeof programName, "%s", slash ? slash + 1 : argv[0]);
    }

    if (!isSetAndNotEmpty("OMP_WAIT_POLICY")) {
        ::setenv("OMP_WAIT_POLICY", "passive", 1);
#ifdef Q_OS_LINUX
        // The OpenMP runtime has already read its environment; only a fresh image of this
        // same program sees the setting. The new image finds it set and goes on from here.
        ::execv("/proc/self/exe", argv);
#endif
    }

    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qunsetenv("QT_QPA_PLATFORM");
    if (front == ProcessFront::commandLine && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    if (!isSetAndNotEmpty("XDG_RUNTIME_DIR")) {
        const QString folder = privateRuntimeFolder();
        if (!folder.isEmpty())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
    }

    qInstallMessageHandler(handleMessage);
    MagickCore::SetWarningHandler(magickWarning);
    MagickCore::SetErrorHandler(magickError);
}

void showLibraryMessages(bool show)
{
    shown.store(show, std::memory_order_relaxed);
}

bool libraryMessagesShown()
{
    return shown.load(std::memory_order_relaxed);
}
