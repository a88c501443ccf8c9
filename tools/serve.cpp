// qorva serve: the render server. An HTTP front on one address hands every request to one
// of N worker processes (this same executable in its worker mode), which run the job.
//   qorva serve --settings sim.ini [--listen HOST:PORT] [--workers N] [--queue N]
//               [--timeout SECONDS] [--quiet]
// SIGTERM and SIGINT stop it gracefully: no new connections, running renders finish, exit 0.
// Exit 1 when it cannot listen or start its workers, 2 on bad usage or unreadable settings.
#include "tools/commands.h"

#include "app/settings.h"
#include "server/render_server.h"
#include "server/worker.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

int fail(int code, const QString& message)
{
    std::fprintf(stderr, "qorva serve: %s\n", qPrintable(message));
    return code;
}

// The toolkit's own warnings go to stderr as JSON lines too, so that the server's stderr
// stays one stream of JSON for a log collector.
void jsonMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    const char* level = type == QtDebugMsg      ? "debug"
                        : type == QtInfoMsg     ? "info"
                        : type == QtWarningMsg  ? "warning"
                        : type == QtCriticalMsg ? "critical"
                                                : "fatal";
    const QJsonObject line{
        {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("pid"), qint64(::getpid())},
        {QStringLiteral("level"), QLatin1String(level)},
        {QStringLiteral("message"), text}};
    const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    if (type == QtFatalMsg)
        std::abort();
}

// The worker mode: tasks on standard input, answers on a private copy of standard output,
// which itself goes to stderr so that nothing printed by accident can corrupt an answer.
int runWorker(int argc, char** argv)
{
    // Text and blurs need a GUI application; a worker has no display to give it.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    settingsFolder();
    int cacheMegabytes = -1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--cache-mb") == 0)
            cacheMegabytes = QByteArray(argv[i + 1]).toInt();
    }
    const int replyFd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (replyFd < 0 || ::dup2(2, 1) < 0)
        return 1;
    return runWorkerLoop(0, replyFd, cacheMegabytes);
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

bool positiveNumber(const QString& text, int low, int high, int& out)
{
    bool isInteger = false;
    const int value = text.toInt(&isInteger, 10);
    if (!isInteger || value < low || value > high)
        return false;
    out = value;
    return true;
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
    qInstallMessageHandler(jsonMessage);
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
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The render server: POST /v1/render and its API over worker processes."));
    parser.addHelpOption();
    const QCommandLineOption settingsOption(
        QStringLiteral("settings"), QStringLiteral("The sim.ini with the document and design folders."),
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
    parser.addOptions({settingsOption, listenOption, workersOption, queueOption, timeoutOption, quietOption});
    // The first argument is the subcommand's own name, which the parser takes for the program's.
    if (!parser.parse(app.arguments()))
        return fail(2, parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::printf("%s", qPrintable(parser.helpText()));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(2, QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    ServerOptions options;
    if (!parseListen(parser.value(listenOption), options.host, options.port))
        return fail(2, QStringLiteral("--listen takes HOST:PORT, not '%1'").arg(parser.value(listenOption)));
    if (!positiveNumber(parser.value(workersOption), 1, 256, options.pool.workers))
        return fail(2, QStringLiteral("--workers takes 1 to 256"));
    if (!positiveNumber(parser.value(queueOption), 0, 100000, options.pool.queueLimit))
        return fail(2, QStringLiteral("--queue takes 0 to 100000"));
    int timeoutSeconds = 0;
    if (!positiveNumber(parser.value(timeoutOption), 1, 86400, timeoutSeconds))
        return fail(2, QStringLiteral("--timeout takes 1 to 86400 seconds"));
    options.pool.timeoutMs = timeoutSeconds * 1000;
    options.quiet = parser.isSet(quietOption);
    options.testHooks = qEnvironmentVariableIntValue(testHooksVariable) == 1;

    const QString ini = parser.isSet(settingsOption) ? parser.value(settingsOption) : simIniPath();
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

    // The workers share the cores instead of each starting a team as large as the machine;
    // idle team members sleep, as in the service. Set here, before any thread exists.
    if (!qEnvironmentVariableIsSet("OMP_NUM_THREADS"))
        qputenv("OMP_NUM_THREADS", QByteArray::number(std::max(1, cores / options.pool.workers)));
    if (!qEnvironmentVariableIsSet("OMP_WAIT_POLICY"))
        qputenv("OMP_WAIT_POLICY", "passive");
    options.pool.program = QCoreApplication::applicationFilePath();
    // Each worker keeps a cache of the bound "[Cache] MaxMegabytes" gives.
    options.pool.arguments =
        QStringList{QStringLiteral("serve"), QStringLiteral("--worker"), QStringLiteral("--cache-mb"),
                    QString::number(readCacheMegabytes(ini))};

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
