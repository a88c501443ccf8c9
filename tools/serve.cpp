// qorva serve: the render server. An HTTP front on one address hands every request to one
// of N worker processes (this same executable in its worker mode), which run the job.
//   qorva serve --settings sim.ini [--listen HOST:PORT] [--workers N] [--queue N]
//               [--timeout SECONDS] [--quiet]
// SIGTERM and SIGINT stop it gracefully: no new connections, running renders finish, exit 0.
// Exit 1 when it cannot listen or start its workers, 2 on bad usage or unreadable settings.
#include "tools/commands.h"

#include "app/document_cache.h"
#include "app/messages.h"
#include "app/settings.h"
#include "server/render_server.h"
#include "server/worker.h"
#include "tools/command_line.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

// The worker mode: tasks on standard input, answers on a private copy of standard output,
// which itself goes to stderr so that nothing printed by accident can corrupt an answer.
int runWorker(int argc, char** argv)
{
    // Text and blurs need a GUI application (offscreen: the command line has no display).
    QApplication app(argc, argv);
    settingsFolder();
    int cacheMegabytes = -1;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--cache-mb") == 0 && i + 1 < argc)
            cacheMegabytes = QByteArray(argv[i + 1]).toInt();
        else if (qstrcmp(argv[i], "--keep-warps") == 0)
            setKeepWarps(true);
    }
    const int replyFd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (replyFd < 0 || ::dup2(2, 1) < 0)
        return 1;
    const int code = runWorkerLoop(0, replyFd, cacheMegabytes);
    clearCache(); // the cached documents go while the application object still exists
    return code;
}

// HOST:PORT, [IPV6]:PORT; false when it is neither.
bool parseListen(const QString& text, QString& host, int& port)
{
    const auto m = QRegularExpression(QStringLiteral("^(?:\\[([0-9A-Fa-f:.]+)\\]|([^:\\[\\]]+)):(\\d{1,5})$"))
                       .match(text);
    if (!m.hasMatch())
        return false;
    host = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
    port = m.captured(3).toInt();
    return port <= 65535;
}

// A descriptor 0, 1 or 2 that is closed would be handed out as a pipe end and then taken
// for a worker's standard input or output.
void keepStandardDescriptorsOpen()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0)
            ::open("/dev/null", O_RDWR);
    }
}

} // namespace

int serveCommand(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--worker") == 0)
            return runWorker(argc, argv);
    }

    keepStandardDescriptorsOpen();
    // SIGTERM and SIGINT are taken by one thread of their own (sigwait); every thread made
    // from here on inherits the blocked mask. A closed client or worker pipe is an error
    // value, not a signal that ends the server.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    CommandLine cli(
        QStringLiteral("serve"),
        {QStringLiteral("--settings INI [--listen HOST:PORT] [--workers N] [--queue N] "
                        "[--timeout SECONDS] [--quiet]")},
        QStringLiteral("The HTTP render server: POST /v1/render and its API over worker processes."));
    const QCommandLineOption settingsOption(
        QStringLiteral("settings"),
        QStringLiteral("The sim.ini with the document and design folders (default: beside qorva)."),
        QStringLiteral("INI"));
    const QCommandLineOption listenOption(QStringLiteral("listen"),
                                          QStringLiteral("Address to listen on (default 127.0.0.1:8080)."),
                                          QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:8080"));
    const int cores = std::max(1, QThread::idealThreadCount());
    const QCommandLineOption workersOption(
        QStringLiteral("workers"), QStringLiteral("Worker processes (default half the cores, at least 1)."),
        QStringLiteral("N"), QString::number(std::max(1, cores / 2)));
    const QCommandLineOption queueOption(QStringLiteral("queue"),
                                         QStringLiteral("Requests that may wait for a worker (default 16)."),
                                         QStringLiteral("N"), QStringLiteral("16"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
                                           QStringLiteral("Seconds a render may take (default 30)."),
                                           QStringLiteral("SECONDS"), QStringLiteral("30"));
    const QCommandLineOption quietOption(QStringLiteral("quiet"), QStringLiteral("No access log on stderr."));
    for (const QCommandLineOption& option :
         {settingsOption, listenOption, workersOption, queueOption, timeoutOption, quietOption})
        cli.add(option);
    if (const auto code = cli.parse())
        return *code;
    if (!cli.positional().isEmpty())
        return cli.usageError(QStringLiteral("unexpected argument '%1'").arg(cli.positional().constFirst()));
    auto fail = [&](int code, const QString& message) { return cli.fail(code, message); };
    QString error;
    auto number = [&](const QCommandLineOption& option, int low, int high, int& out) {
        const auto value = parseNumber(QStringLiteral("--") + option.names().constFirst(), cli.value(option),
                                       low, high, &error);
        if (value)
            out = *value;
        return bool(value);
    };

    ServerOptions options;
    if (!parseListen(cli.value(listenOption), options.host, options.port))
        return cli.usageError(
            QStringLiteral("--listen takes HOST:PORT, not '%1'").arg(cli.value(listenOption)));
    int timeoutSeconds = 0;
    if (!number(workersOption, 1, 256, options.pool.workers) ||
        !number(queueOption, 0, 100000, options.pool.queueLimit) ||
        !number(timeoutOption, 1, 86400, timeoutSeconds))
        return cli.usageError(error);
    options.pool.timeoutMs = timeoutSeconds * 1000;
    options.quiet = cli.isSet(quietOption);
    options.testHooks = qEnvironmentVariableIntValue(testHooksVariable) == 1;

    const QString ini = cli.isSet(settingsOption) ? cli.value(settingsOption) : simIniPath();
    if (!QFileInfo(ini).isFile())
        return fail(2, QStringLiteral("no settings file %1").arg(ini));
    const QStringList jobSettings = readJobSettings(ini);
    if (jobSettings.size() < JobSetting::count)
        return fail(2, QStringLiteral("settings file %1 cannot be read").arg(ini));
    options.documentFolder = jobSettings[JobSetting::documentFolder];
    options.designFolder = jobSettings[JobSetting::designFolder];
    if (options.documentFolder.isEmpty() || options.designFolder.isEmpty())
        return fail(2, QStringLiteral("settings file %1 names no document or no design folder").arg(ini));
    options.token = QSettings(ini, QSettings::IniFormat).value(QStringLiteral("Server/Token")).toString();

    // The workers share the cores instead of each starting a team as large as the machine.
    // Set here, before any thread exists.
    if (!qEnvironmentVariableIsSet("OMP_NUM_THREADS"))
        qputenv("OMP_NUM_THREADS", QByteArray::number(std::max(1, cores / options.pool.workers)));
    options.pool.program = QCoreApplication::applicationFilePath();
    // Each worker keeps a cache of the bound "[Cache] MaxMegabytes" gives, and grid warps when
    // "[Cache] KeepWarps" asks for them.
    options.pool.arguments =
        QStringList{QStringLiteral("serve"), QStringLiteral("--worker"), QStringLiteral("--cache-mb"),
                    QString::number(readCacheMegabytes(ini))};
    if (readKeepWarps(ini))
        options.pool.arguments << QStringLiteral("--keep-warps");
    if (libraryMessagesShown())
        options.pool.arguments << QStringLiteral("--verbose");

    RenderServer server(options);
    QString reason;
    if (!server.start(&reason))
        return fail(1, reason);
    const QString shownHost =
        options.host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(options.host) : options.host;
    std::printf("qorva serve: listening on http://%s:%d with %d workers\n", qPrintable(shownHost),
                server.port(), options.pool.workers);
    std::fflush(stdout);

    // A stop that comes before the server loop has started is repeated until it lands.
    std::atomic<bool> finished{false};
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        while (!finished) {
            server.stop();
            QThread::msleep(50);
        }
    });
    server.run();
    finished = true;
    // The signal thread waits in sigwait unless a signal came; one of our own ends it.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return 0;
}
