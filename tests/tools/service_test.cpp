// The service and the command line as separate processes: slot claims between copies,
// stale sockets, and qorva send's exit codes. Every run gets a private runtime folder,
// so a real service on this machine is never reached.
#include "app/host_link.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The condition is tested before the clock, so one that already holds returns without a pause. The
// limit is looked at between polls, so a slow condition can overrun it. On a timeout the result is
// false, which the callers turn into a failure with ASSERT_TRUE.
template <typename Pred> bool waitUntil(Pred pred, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Events carry the copies' exits into their QProcess state.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, but TearDown() still runs.
        ASSERT_TRUE(runtime.isValid() && bin.isValid());
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The variable is needed twice. This one serves the test process, which calls slotTaken()
        // and hostLinkPath() itself. The copies get theirs from environment, which was filled when
        // the fixture was constructed, before this call.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        // sim.ini has to sit beside the executable, so both programs are copied.
        service = bin.filePath(QStringLiteral("qorva-sim"));
        cli = bin.filePath(QStringLiteral("qorva"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QORVA_SIM_BIN), service));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QORVA_CLI_BIN), cli));
        QFile ini(bin.filePath(QStringLiteral("sim.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The QFile destructor closes and flushes the text at the end of SetUp(), before a test
        // starts a copy. The name X is what makes the slots Sim_X0 and Sim_X1.
        ini.write("[Company]\nName=X\n");
    }

    void TearDown() override
    {
        // Waiting after the kill makes sure the processes are gone before the fixture's destructor
        // removes the folders they run from.
        for (auto& copy : copies) {
            copy->kill();
            copy->waitForFinished(5000);
        }
        qunsetenv("XDG_RUNTIME_DIR");
    }

    // Returns once the process runs, which is earlier than its claim on a slot, so tests follow up
    // with waitUntil() and serving(). The pointer stays owned by copies and survives growth of the
    // vector, as only the unique_ptrs move.
    QProcess* start()
    {
        auto copy = std::make_unique<QProcess>();
        copy->setProcessEnvironment(environment);
        copy->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        copy->start(service, QStringList());
        // ASSERT_TRUE would not compile here, because it needs a function returning void.
        EXPECT_TRUE(copy->waitForStarted(5000));
        copies.push_back(std::move(copy));
        return copies.back().get();
    }

    // code is the exit code of the command line, -1 if it did not finish in time, or -2 if it
    // crashed.
    struct Run {
        int code;
        QString errors;
    };
    Run send(const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(cli, QStringList{QStringLiteral("send")} + arguments);
        if (!process.waitForFinished(15000)) {
            process.kill();
            // Waits for the killed process, since a QProcess must not be destroyed while its
            // program still runs.
            process.waitForFinished();
            return {-1, QStringLiteral("timed out")};
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2,
                QString::fromUtf8(process.readAllStandardError())};
    }

    // Asks from the test process, without going through the qorva program. Slot 0 gives the name
    // Sim_X0.
    static bool serving(int slot) { return slotTaken(QStringLiteral("Sim_X") + QString::number(slot)); }

    QTemporaryDir runtime;
    QTemporaryDir bin;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString service;
    QString cli;
    // Declared after the two folders and therefore destroyed before them.
    std::vector<std::unique_ptr<QProcess>> copies;
};

} // namespace

TEST_F(ServiceTest, CopiesFillSlotsInOrderAndAThirdExitsAtOnce)
{
    QProcess* first = start();
    // Waiting for slot 0 before the next start fixes the order. Two copies launched back to back
    // could claim the slots either way round.
    ASSERT_TRUE(waitUntil([] { return serving(0); }));
    EXPECT_FALSE(serving(1));
    QProcess* second = start();
    ASSERT_TRUE(waitUntil([] { return serving(1); }));

    QProcess* third = start();
    ASSERT_TRUE(third->waitForFinished(10000));
    EXPECT_EQ(third->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(third->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(second->state(), QProcess::Running);

    // The company comes from the sim.ini beside the qorva copy.
    EXPECT_EQ(send({QStringLiteral("17 0 room.qlw")}).code, 0);
    EXPECT_EQ(send({QStringLiteral("--slot"), QStringLiteral("0"), QStringLiteral("1 0 a.qlw")}).code, 0);
    // The same company as in sim.ini, this time given by option, and the second slot.
    EXPECT_EQ(send({QStringLiteral("--company"), QStringLiteral("X"), QStringLiteral("--slot"),
                    QStringLiteral("1"), QStringLiteral("2 1 b.qlw")})
                  .code,
              0);
}

TEST_F(ServiceTest, CopyStartedWhileOnlySlotOneRunsTakesSlotZero)
{
    QProcess* first = start();
    ASSERT_TRUE(waitUntil([] { return serving(0); }));
    start();
    ASSERT_TRUE(waitUntil([] { return serving(1); }));

    // Killed outright, the first copy leaves its socket file behind.
    first->kill();
    ASSERT_TRUE(first->waitForFinished(5000));
    ASSERT_TRUE(QFile::exists(hostLinkPath(QStringLiteral("Sim_X0"))));
    // The socket file is still there, yet the slot counts as free: a leftover file alone must not
    // block a claim.
    EXPECT_FALSE(serving(0));

    QProcess* replacement = start();
    ASSERT_TRUE(waitUntil([] { return serving(0); }));
    EXPECT_EQ(replacement->state(), QProcess::Running);
    // Both slots must answer, the one taken over from the dead copy and the one that ran
    // throughout.
    EXPECT_EQ(send({QStringLiteral("--slot"), QStringLiteral("0"), QStringLiteral("3 0 c.qlw")}).code, 0);
    EXPECT_EQ(send({QStringLiteral("--slot"), QStringLiteral("1"), QStringLiteral("4 0 d.qlw")}).code, 0);
}

TEST_F(ServiceTest, CopiesStartedTogetherTakeDifferentSlots)
{
    // No wait for a slot between the starts, so the three race. The checks below do not assume
    // which one loses.
    for (int i = 0; i < 3; ++i)
        start();
    ASSERT_TRUE(waitUntil([] { return serving(0) && serving(1); }));
    // Exactly one of the three finds both slots taken and leaves with code 0.
    ASSERT_TRUE(waitUntil([&] {
        int finished = 0;
        for (auto& copy : copies)
            finished += copy->state() == QProcess::NotRunning;
        return finished == 1;
    }));
    // A condition that is never true makes a pause of 300 ms that still processes events. A second
    // copy that wrongly leaves a little later would show up in the count below.
    waitUntil([] { return false; }, 300);
    int running = 0;
    for (auto& copy : copies) {
        if (copy->state() == QProcess::Running) {
            ++running;
        } else {
            EXPECT_EQ(copy->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(copy->exitCode(), 0);
        }
    }
    EXPECT_EQ(running, 2);
}

TEST_F(ServiceTest, SendExitCodes)
{
    // No service runs yet, so a well-formed request finds nobody and gives 1.
    const Run none = send({QStringLiteral("1 0 a.qlw")});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.errors.count(QLatin1Char('\n')), 1) << qPrintable(none.errors);
    // A negative job number is a request, not an option.
    EXPECT_EQ(send({QStringLiteral("-3 0 a.qlw")}).code, 1);

    // No request, two requests, a slot beyond 0 and 1, and an unknown option. All four give 2
    // although no service runs, so bad usage is told apart from a missing service.
    for (const QStringList& bad :
         {QStringList{}, QStringList{QStringLiteral("a"), QStringLiteral("b")},
          QStringList{QStringLiteral("--slot"), QStringLiteral("2"), QStringLiteral("x")},
          QStringList{QStringLiteral("--bogus"), QStringLiteral("x")}}) {
        const Run run = send(bad);
        EXPECT_EQ(run.code, 2) << qPrintable(bad.join(QLatin1Char(' ')));
        // The fault, then the usage.
        EXPECT_TRUE(run.errors.startsWith(QLatin1String("qorva send: "))) << qPrintable(run.errors);
        EXPECT_TRUE(run.errors.contains(QLatin1String("\nusage: qorva send "))) << qPrintable(run.errors);
    }

    start();
    ASSERT_TRUE(waitUntil([] { return serving(0); }));
    // Slot 0 of company X is now served, but slot 1 and company Y are not, so both still give 1.
    EXPECT_EQ(send({QStringLiteral("--slot"), QStringLiteral("1"), QStringLiteral("x")}).code, 1);
    EXPECT_EQ(send({QStringLiteral("--company"), QStringLiteral("Y"), QStringLiteral("x")}).code, 1);
    EXPECT_EQ(send({QStringLiteral("x")}).code, 0);
    // The same request gave 1 above without a service. Now it is delivered, so the leading minus
    // was not read as an option.
    EXPECT_EQ(send({QStringLiteral("--slot"), QStringLiteral("0"), QStringLiteral("-3 0 a.qlw")}).code, 0);
}
