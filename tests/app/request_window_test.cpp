/*
 * Builds the window from a temporary ini file and drives it with raw messages. The constructor
 * takes title and settings from the file; each message is then split into fields and handed to the
 * request handler with those settings, and its completion follows its run. The tests turn no event
 * loop: requests run inside receiveMessage, so results can be checked as soon as it returns.
 */
#include "app/request_window.h"
#include "app/slots.h"

#include <QFile>
#include <QIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString writeIni(const QTemporaryDir& dir, const QByteArray& contents)
{
    const QString path = dir.filePath(QStringLiteral("sim.ini"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(contents);
    // The local QFile closes on return, which flushes the contents before a window reads the path.
    return path;
}

// ZoomWidth is no number and ZoomHeight is absent; both must come out as "0".
const QByteArray companyX = "[Company]\nName=X\n[Directory]\nPattern=/p/\nInPath=/i/\nOutPathForSim=/s/\n"
                            "OutPathForZoom=/z/\n[Size]\nSimWidth=640\nSimHeight=480\nZoomWidth=abc\n";

} // namespace

TEST(Simdialog, TitleSettingsAndIconFromIni)
{
    QTemporaryDir dir;
    Simdialog window(nullptr, 1, writeIni(dir, companyX));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Sim_X1"));
    EXPECT_EQ(window.slot(), 1);
    // The list keeps its own order, not the file's: OutPathForZoom comes after the two Sim sizes.
    EXPECT_EQ(window.settings(), (QStringList{"/p/", "/i/", "/s/", "640", "480", "/z/", "0", "0"}));
    EXPECT_FALSE(window.windowIcon().isNull());
    // A QIcon made from a missing file is still not null, so the resource is checked separately.
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/etc/Icon/11.etc/About.png")));
}

TEST(Simdialog, IniWithErrorGivesEmptySettingsAndBareTitle)
{
    QTemporaryDir dir;
    // The broken header follows a complete file, yet the company is dropped too: Sim0, not Sim_X0.
    Simdialog window(nullptr, 0, writeIni(dir, companyX + "[Directory\n"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Sim0"));
    EXPECT_TRUE(window.settings().isEmpty());
}

TEST(Simdialog, RequestsRunInArrivalOrderWithTheirSettings)
{
    QTemporaryDir dir;
    Simdialog window(nullptr, 0, writeIni(dir, companyX));
    std::vector<QStringList> ran;
    window.setRequestHandler([&](const QStringList& fields, QStringList settings) {
        EXPECT_EQ(settings, window.settings());
        settings.clear(); // the job's own copy
        ran.push_back(fields);
    });
    int done = 0;
    window.receiveMessage(QByteArray("1 0 a.qlw\0", 10), [&] { ++done; });
    window.receiveMessage(QByteArray("2  1 b.qlw"), [&] { ++done; });
    window.receiveMessage(QByteArray());
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0], (QStringList{"1", "0", "a.qlw"}));
    EXPECT_EQ(ran[1], (QStringList{"2", "", "1", "b.qlw"}));
    EXPECT_EQ(ran[2], QStringList{""});
    EXPECT_EQ(done, 2);
    EXPECT_EQ(window.queuedRequests(), 0);
    EXPECT_EQ(window.settings().size(), 8);
}

// A message that arrives while a job runs (a job that lets events through) is queued and
// runs after that job, never inside it; its completion comes only after its own run.
TEST(Simdialog, QueueNeverStartsInsideItself)
{
    QTemporaryDir dir;
    Simdialog window(nullptr, 0, writeIni(dir, companyX));
    std::vector<QString> log;
    int depth = 0;
    window.setRequestHandler([&](const QStringList& fields, QStringList) {
        ++depth;
        EXPECT_EQ(depth, 1) << "a request started inside another";
        log.push_back(QStringLiteral("run ") + fields[0]);
        if (fields[0] == QLatin1String("1")) {
            window.receiveMessage(QByteArray("2"), [&] { log.push_back(QStringLiteral("done 2")); });
            // Even a direct call must return without starting request 2. The count of 1 below also
            // shows that the running request has already left the queue.
            window.processQueue();
            EXPECT_EQ(window.queuedRequests(), 1);
        }
        --depth;
    });
    window.receiveMessage(QByteArray("1"), [&] { log.push_back(QStringLiteral("done 1")); });
    EXPECT_EQ(log, (std::vector<QString>{"run 1", "done 1", "run 2", "done 2"}));
    EXPECT_EQ(window.queuedRequests(), 0);
}
