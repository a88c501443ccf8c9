// The bundled sample through the real service and the real host link, and qorva render's
// forms and exit codes on the same files. Every run gets a private runtime folder, so a
// real service on this machine is never reached.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// A run that timed out, crashed or never started keeps code at -1, which is none of the exit codes
// 0, 1 and 2 that the tests expect.
struct ProcessRun {
    int code = -1;
    QString out;
    QString errors;
};

// Googletest builds a new fixture object for each test, so every test starts with its own two
// temporary folders and a freshly made sample. QTemporaryDir deletes both folders when the fixture
// is destroyed.
class SampleRequestTest : public ::testing::Test {
protected:
    // The environment must be filled before the first call of qorva(), which hands it to the child
    // process. A failed assertion in here makes googletest skip the test body, so the tests can
    // rely on sample and request being set.
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid() && root.isValid());
        // The XDG convention wants the runtime folder to be open to its owner only, which is mode
        // 0700.
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Busy-waiting worker threads make a loaded test machine crawl; passive ones do not
        // change any result.
        environment.insert(QStringLiteral("OMP_WAIT_POLICY"), QStringLiteral("passive"));
        // The trailing slash belongs to the value: the tests build their paths by plain
        // concatenation, as in sample + "out-sim/1.jpg".
        sample = root.filePath(QStringLiteral("sample")) + QLatin1Char('/');
        const ProcessRun made = qorva({QStringLiteral("make-sample"), sample});
        ASSERT_EQ(made.code, 0) << made.errors.toStdString();
        QFile requestFile(sample + QStringLiteral("request.txt"));
        ASSERT_TRUE(requestFile.open(QIODevice::ReadOnly));
        // The line end is cut off because the text is later passed as a single argument and is
        // also split at its blanks.
        request = QString::fromUtf8(requestFile.readAll()).trimmed();
    }

    // Runs the command line tool to its end and collects its exit code and both output streams. On
    // a timeout the child is killed and the default result comes back, with code -1 and empty
    // texts.
    ProcessRun qorva(const QStringList& arguments, int timeoutMs = 120000)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(QORVA_CLI_BIN), arguments);
        ProcessRun run;
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            // kill() does not wait for the end of the process, so this keeps the QProcess from
            // being destroyed while its child still runs.
            process.waitForFinished();
            return run;
        }
        // exitCode() has a meaning only after a normal exit, so a crash is turned into -1.
        run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.errors = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // A missing or unreadable picture gives the invalid size (-1, -1), so a comparison with the
    // wanted size simply fails.
    QSize pictureSize(const QString& path) const
    {
        QImageReader reader(path);
        return reader.canRead() ? reader.size() : QSize();
    }

    QTemporaryDir runtime;
    QTemporaryDir root;
    // Starts from the environment of the test itself, so that search paths and the like stay as
    // they are; SetUp() then replaces only three variables.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString sample;
    QString request;
};

TEST_F(SampleRequestTest, ServiceRendersTheSampleRequest)
{
    // The service reads sim.ini beside itself: it runs from the sample folder.
    const QString service = sample + QStringLiteral("qorva-sim");
    ASSERT_TRUE(QFile::copy(QStringLiteral(QORVA_SIM_BIN), service));
    QProcess copy;
    copy.setProcessEnvironment(environment);
    // Kept apart: the service prints nothing, neither the toolkit's warnings nor its own.
    copy.setProcessChannelMode(QProcess::SeparateChannels);
    copy.start(service, QStringList());
    // Started means only that the process exists, not that it already takes requests, hence the
    // probing below.
    ASSERT_TRUE(copy.waitForStarted(5000));

    // A request the runner drops at once shows that the slot answers.
    QElapsedTimer timer;
    timer.start();
    const QStringList probe{QStringLiteral("send"),   QStringLiteral("--company"),
                            QStringLiteral("Sample"), QStringLiteral("--slot"),
                            QStringLiteral("0"),      QStringLiteral("0 9 none.qlw")};
    // The time limit is looked at between tries, and one try may itself take 10 seconds, so a
    // silent service ends the test after about 30 seconds at the latest.
    while (qorva(probe, 10000).code != 0) {
        ASSERT_LT(timer.elapsed(), 20000) << "the service did not answer";
        ASSERT_EQ(copy.state(), QProcess::Running);
        QThread::msleep(100);
    }
    // The probe was accepted but must leave no picture behind, or the exact folder listings
    // further down would not hold.
    EXPECT_TRUE(QDir(sample + QStringLiteral("out-sim")).isEmpty());

    const QStringList send{QStringLiteral("send"), QStringLiteral("--company"), QStringLiteral("Sample"),
                           QStringLiteral("--slot"), QStringLiteral("0")};
    const ProcessRun sim = qorva(send + QStringList{request});
    EXPECT_EQ(sim.code, 0) << sim.errors.toStdString();
    // The picture is read straight after send returns, without any wait, so this also checks that
    // send comes back only once the file is complete.
    EXPECT_EQ(pictureSize(sample + QStringLiteral("out-sim/1.jpg")), QSize(800, 600));

    QString zoomRequest = request;
    // The first three characters are the job number, a blank and the settings index, so "1 0 ..."
    // becomes "2 1 ...". The job number names the file and the index picks the output folder. This
    // works only while both numbers have one digit.
    zoomRequest.replace(0, 3, QStringLiteral("2 1"));
    EXPECT_EQ(qorva(send + QStringList{zoomRequest}).code, 0);
    EXPECT_EQ(pictureSize(sample + QStringLiteral("out-zoom/2.jpg")), QSize(1600, 1200));
    // Nothing but the pictures lands in the output folders (no temporary files left).
    EXPECT_EQ(QDir(sample + QStringLiteral("out-sim")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("1.jpg")});
    EXPECT_EQ(QDir(sample + QStringLiteral("out-zoom")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("2.jpg")});

    EXPECT_EQ(copy.readAllStandardError(), QByteArray());
    EXPECT_EQ(copy.readAllStandardOutput(), QByteArray());
    copy.kill();
    copy.waitForFinished(5000);
}

// Without a service running, render prints the path of the picture it wrote. The exit codes are
// told apart: 1 for a request that was dropped, 2 for a settings file that does not exist.
TEST_F(SampleRequestTest, RenderRunsOneRequestAsTheServiceWould)
{
    const QString settings = sample + QStringLiteral("sim.ini");
    const ProcessRun run = qorva({QStringLiteral("render"), QStringLiteral("--settings"), settings, request});
    EXPECT_EQ(run.code, 0) << run.errors.toStdString();
    EXPECT_EQ(run.out.trimmed(), sample + QStringLiteral("out-sim/1.jpg"));
    EXPECT_EQ(pictureSize(sample + QStringLiteral("out-sim/1.jpg")), QSize(800, 600));

    const ProcessRun dropped = qorva({QStringLiteral("render"), QStringLiteral("--settings"), settings,
                                      QStringLiteral("1x 0 sample.qlw")});
    EXPECT_EQ(dropped.code, 1);
    EXPECT_TRUE(dropped.errors.contains(QStringLiteral("dropped"))) << dropped.errors.toStdString();
    EXPECT_EQ(
        qorva({QStringLiteral("render"), QStringLiteral("--settings"), root.filePath("none.ini"), request})
            .code,
        2);
    EXPECT_EQ(qorva({QStringLiteral("render"), QStringLiteral("--shard"), QStringLiteral("3/2")}).code, 2);
}

// Covers the form that names document, output and designs directly, without settings or a request.
TEST_F(SampleRequestTest, RenderDirectFormWritesTheFormatOfTheSuffix)
{
    const QString designs = sample + QStringLiteral("designs/");
    const QString out = root.filePath(QStringLiteral("direct.png"));
    const ProcessRun run =
        qorva({QStringLiteral("render"), sample + QStringLiteral("in/sample.qlw"), QStringLiteral("-o"), out,
               QStringLiteral("--size"), QStringLiteral("300x200"), QStringLiteral("--design"),
               designs + QStringLiteral("stripes.tex;150;0;0,1")});
    EXPECT_EQ(run.code, 0) << run.errors.toStdString();
    QImageReader reader(out);
    // The reader checks the suffix against the content, so JPEG data under a .png name would not
    // be reported as png.
    EXPECT_EQ(reader.format(), QByteArray("png"));
    EXPECT_EQ(reader.size(), QSize(300, 200));

    // Without a size the document's own; a size of 0 is refused rather than replaced by it.
    const QString ppm = root.filePath(QStringLiteral("direct.ppm"));
    EXPECT_EQ(qorva({QStringLiteral("render"), sample + QStringLiteral("in/sample.qlw"), QStringLiteral("-o"),
                     ppm, QStringLiteral("--size"), QStringLiteral("0x0")})
                  .code,
              2);
    // Must be checked before the next run, which writes to the same path.
    EXPECT_FALSE(QFile::exists(ppm));
    EXPECT_EQ(
        qorva({QStringLiteral("render"), sample + QStringLiteral("in/sample.qlw"), QStringLiteral("-o"), ppm})
            .code,
        0);
    EXPECT_EQ(pictureSize(ppm), QSize(1200, 900));
    const QString none = root.filePath(QStringLiteral("none.jpg"));
    EXPECT_EQ(qorva({QStringLiteral("render"), sample + QStringLiteral("in/sample.qlw"), QStringLiteral("-o"),
                     none, QStringLiteral("--design"), designs + QStringLiteral("missing.tex;0;0;0")})
                  .code,
              1);
    // A design that cannot be read fails the whole run, and no picture without it is left behind.
    EXPECT_FALSE(QFile::exists(none));
}

TEST_F(SampleRequestTest, BatchShardsTakeEveryNthLineAndSummariseTheDrops)
{
    QFile batch(root.filePath(QStringLiteral("batch.txt")));
    ASSERT_TRUE(batch.open(QIODevice::WriteOnly));
    // Lines 0..4: job numbers 10..14; line 3 names a document that does not exist.
    const QString item = request.section(QLatin1Char(' '), 3);
    for (int k = 0; k < 5; ++k) {
        const QString document = k == 3 ? QStringLiteral("gone.qlw") : QStringLiteral("sample.qlw");
        batch.write(QStringLiteral("%1 0 %2 %3\n").arg(10 + k).arg(document, item).toUtf8());
    }
    // Closing flushes the buffered lines, so the child process finds the complete file.
    batch.close();
    const QString settings = sample + QStringLiteral("sim.ini");
    auto shard = [&](const QString& which) {
        return qorva({QStringLiteral("render"), QStringLiteral("--settings"), settings,
                      QStringLiteral("--batch"), batch.fileName(), QStringLiteral("--shard"), which});
    };

    const ProcessRun first = shard(QStringLiteral("0/2"));
    EXPECT_EQ(first.code, 0) << first.errors.toStdString();
    EXPECT_TRUE(first.errors.contains(QStringLiteral("rendered 3, skipped 0, failed 0 of 3")))
        << first.errors.toStdString();
    const ProcessRun second = shard(QStringLiteral("1/2"));
    EXPECT_EQ(second.code, 1);
    EXPECT_TRUE(second.errors.contains(QStringLiteral("rendered 1, skipped 0, failed 1 of 2")))
        << second.errors.toStdString();
    EXPECT_TRUE(second.errors.contains(QStringLiteral("line 4"))) << second.errors.toStdString();
    EXPECT_TRUE(second.errors.contains(QStringLiteral("gone.qlw"))) << second.errors.toStdString();
    // Job 13 is absent because its document is missing; the lines around it are rendered all the
    // same. The listing is sorted by name, which fixes the order to compare with.
    EXPECT_EQ(QDir(sample + QStringLiteral("out-sim")).entryList(QDir::Files),
              (QStringList{"10.jpg", "11.jpg", "12.jpg", "14.jpg"}));
}

TEST_F(SampleRequestTest, BatchCountsTheCachesHitsAndTimingsNameTheSources)
{
    QFile batch(root.filePath(QStringLiteral("batch.txt")));
    ASSERT_TRUE(batch.open(QIODevice::WriteOnly));
    for (int k = 0; k < 3; ++k)
        batch.write(
            QStringLiteral("%1 0 %2\n").arg(20 + k).arg(request.section(QLatin1Char(' '), 2)).toUtf8());
    batch.close();
    // The cache keeps only files left unchanged for two seconds before their read.
    QThread::msleep(2100);
    auto render = [&](const QString& cacheMb, const QStringList& more = {}) {
        return qorva(QStringList{QStringLiteral("render"), QStringLiteral("--settings"),
                                 sample + QStringLiteral("sim.ini"), QStringLiteral("--timings"),
                                 QStringLiteral("--cache-mb"), cacheMb, QStringLiteral("--batch"),
                                 batch.fileName()} +
                     more);
    };
    // A file that cannot be opened adds an empty array, which the assertion on coldPictures looks
    // for.
    auto outputs = [&] {
        QList<QByteArray> bytes;
        for (int k = 0; k < 3; ++k) {
            QFile out(sample + QStringLiteral("out-sim/%1.jpg").arg(20 + k));
            bytes << (out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray());
        }
        return bytes;
    };
    const ProcessRun warm = render(QStringLiteral("64"));
    EXPECT_EQ(warm.code, 0) << warm.errors.toStdString();
    // Three requests for one document make 1 read and 2 hits. Each request uses two designs, so of
    // 6 lookups 2 decode and 4 hit.
    EXPECT_TRUE(
        warm.errors.contains(QStringLiteral("cache: documents 2 hits, 1 reads; designs 4 hits, 2 decodes")))
        << warm.errors.toStdString();
    EXPECT_EQ(warm.errors.count(QStringLiteral("document from cache")), 2);
    EXPECT_EQ(warm.errors.count(QStringLiteral("design from cache: ")), 4);

    const ProcessRun cold = render(QStringLiteral("0"));
    EXPECT_EQ(cold.code, 0) << cold.errors.toStdString();
    EXPECT_TRUE(cold.errors.contains(QStringLiteral("cache: off"))) << cold.errors.toStdString();
    EXPECT_EQ(cold.errors.count(QStringLiteral("document from read")), 3);

    // The third of three like requests replays its grids' warps kept at the second.
    const QList<QByteArray> coldPictures = outputs();
    ASSERT_FALSE(coldPictures.contains(QByteArray()));
    const ProcessRun kept = render(QStringLiteral("64"), {QStringLiteral("--keep-warps")});
    EXPECT_EQ(kept.code, 0) << kept.errors.toStdString();
    EXPECT_EQ(outputs(), coldPictures);

    EXPECT_EQ(render(QStringLiteral("lots")).code, 2);
}

} // namespace

namespace {

TEST_F(SampleRequestTest, OverlayDrawsEveryLayerInItsColour)
{
    const QString out = root.filePath(QStringLiteral("overlay.png"));
    const ProcessRun run = qorva({QStringLiteral("inspect"), sample + QStringLiteral("in/sample.qlw"),
                                  QStringLiteral("--overlay"), out});
    ASSERT_EQ(run.code, 0) << run.errors.toStdString();
    const QImage overlay(out);
    ASSERT_EQ(overlay.size(), QSize(1200, 900));
    // The region outlines are drawn pixel for pixel in the layers' colours.
    int curtain = 0, valance = 0;
    for (int y = 0; y < overlay.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(overlay.constScanLine(y));
        for (int x = 0; x < overlay.width(); ++x) {
            // The alpha byte is forced to 255 on the pixel, so only red, green and blue decide;
            // each match adds 1.
            curtain += (row[x] | 0xFF000000u) == qRgb(255, 64, 64);
            valance += (row[x] | 0xFF000000u) == qRgb(40, 200, 255);
        }
    }
    // These are lower bounds only: they show that both outlines were drawn, not how long they are.
    EXPECT_GT(curtain, 1000);
    EXPECT_GT(valance, 500);
}

} // namespace
