/*
 * Starts a child process, feeds it the whole input, waits for its end and collects the result in a
 * CliOutcome. runQorva is the same run with the program fixed to QORVA_CLI_BIN and the default
 * time limit.
 */
#pragma once
// Runs the built qorva as a user would: arguments, an environment, optional standard input;
// gives the exit code (-1 for a crash or a hang) and both outputs.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct CliOutcome {
    // Stays -1 when the program could not be started, too.
    int code = -1;
    QByteArray out;
    QByteArray err;
};

inline CliOutcome
runProgram(const QString& program, const QStringList& arguments,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
           const QByteArray& input = QByteArray(), const QString& workingFolder = QString(),
           int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    process.start(program, arguments);
    CliOutcome outcome;
    if (!process.waitForStarted(10000))
        return outcome;
    process.write(input);
    // Gives the child its end of input once the written bytes are through; a program that reads to
    // the end would otherwise wait until the time limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Reaps the killed child before the QProcess is destroyed. Output gathered before a hang
        // is not returned.
        process.waitForFinished();
        return outcome;
    }
    // exitCode() has no meaning after a crash, so the exit status is asked first.
    outcome.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = process.readAllStandardOutput();
    outcome.err = process.readAllStandardError();
    return outcome;
}

inline CliOutcome runQorva(const QStringList& arguments,
                           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                           const QByteArray& input = QByteArray(), const QString& workingFolder = QString())
{
    return runProgram(QStringLiteral(QORVA_CLI_BIN), arguments, environment, input, workingFolder);
}
