#pragma once
// A real `qorva serve` for the end-to-end tests: the bundled sample written once into a
// private folder, servers started on free loopback ports and stopped by signal.
#include "tests/tools/cli_run.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <httplib.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace serve_test {

inline QProcessEnvironment testEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("OMP_WAIT_POLICY"), QStringLiteral("passive"));
    return environment;
}

inline CliOutcome qorva(const QStringList& arguments)
{
    return runQorva(arguments, testEnvironment());
}

// The bundled sample (1200 x 900) in a folder of its own, with a design file that no reader
// takes beside the sample's two.
class SampleFolder {
public:
    SampleFolder()
    {
        folder = root.filePath(QStringLiteral("sample")) + QLatin1Char('/');
        const CliOutcome made = qorva({QStringLiteral("make-sample"), folder});
        ready = made.code == 0;
        QFile broken(folder + QStringLiteral("designs/broken.tex"));
        ready = ready && broken.open(QIODevice::WriteOnly) && broken.write("PT not a design at all") > 0;
    }
    QString settings() const { return folder + QStringLiteral("sim.ini"); }

    QTemporaryDir root;
    QString folder;
    bool ready = false;
};

// One server process; its output goes to files, so a busy log never blocks it on a pipe.
class ServeProcess {
public:
    ServeProcess() = default;
    ServeProcess(const ServeProcess&) = delete;
    ~ServeProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    // Starts `qorva serve` with `arguments` (plus --listen 127.0.0.1:0) and waits for the
    // line that names its port.
    bool start(const QStringList& arguments, bool testHooks = true)
    {
        QProcessEnvironment environment = testEnvironment();
        if (testHooks)
            environment.insert(QStringLiteral("QORVA_SERVE_TEST_HOOKS"), QStringLiteral("1"));
        process.setProcessEnvironment(environment);
        process.setStandardOutputFile(logs.filePath(QStringLiteral("out.txt")));
        process.setStandardErrorFile(logs.filePath(QStringLiteral("errors.txt")));
        process.start(
            QStringLiteral(QORVA_CLI_BIN),
            QStringList{QStringLiteral("serve"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} +
                arguments);
        if (!process.waitForStarted(10000))
            return false;
        const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000 && process.state() == QProcess::Running) {
            const auto m = listening.match(QString::fromUtf8(readLog(QStringLiteral("out.txt"))));
            if (m.hasMatch()) {
                port = m.captured(1).toInt();
                return true;
            }
            QThread::msleep(20);
        }
        return false;
    }

    // Sends the signal and waits for the end: the exit code, or -1 for a crash or no end.
    int stop(int signal = SIGTERM, int timeoutMs = 60000)
    {
        ::kill(pid_t(process.processId()), signal);
        if (!process.waitForFinished(timeoutMs))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QByteArray errors() const { return readLog(QStringLiteral("errors.txt")); }

    std::unique_ptr<httplib::Client> client() const
    {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
        c->set_read_timeout(120, 0);
        c->set_connection_timeout(10, 0);
        return c;
    }

    QProcess process;
    int port = 0;

private:
    QByteArray readLog(const QString& name) const
    {
        QFile file(logs.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir logs;
};

// A design item of a request body.
struct Design {
    const char* file;
    int dpi;
    int layer;
    std::vector<int> grids;
};

inline std::string renderBody(const std::vector<Design>& designs, int width, int height,
                              const std::string& extra = {})
{
    std::string body = "{\"document\": \"sample.qlw\", \"width\": " + std::to_string(width) +
                       ", \"height\": " + std::to_string(height) + extra + ", \"designs\": [";
    for (std::size_t i = 0; i < designs.size(); ++i) {
        const Design& d = designs[i];
        body += std::string(i ? ", " : "") + "{\"file\": \"" + d.file +
                "\", \"dpi\": " + std::to_string(d.dpi) + ", \"layer\": " + std::to_string(d.layer) +
                ", \"grids\": [";
        for (std::size_t k = 0; k < d.grids.size(); ++k)
            body += (k ? "," : "") + std::to_string(d.grids[k]);
        body += "]}";
    }
    return body + "]}";
}

// The same items as a request's design fields: FILE;DPI;LAYER;G,G.
inline QString requestItems(const std::vector<Design>& designs)
{
    QStringList items;
    for (const Design& d : designs) {
        QStringList grids;
        for (int k : d.grids)
            grids << QString::number(k);
        items << QStringLiteral("%1;%2;%3;%4")
                     .arg(QLatin1String(d.file))
                     .arg(d.dpi)
                     .arg(d.layer)
                     .arg(grids.join(','));
    }
    return items.join(' ');
}

} // namespace serve_test
