// qorva render's request forms as scripts drive them: batches from standard input, pipes and
// FIFOs, shards, the JSON report, resuming with --skip-existing, the reasons of failures, and
// a process that stays quiet and sleeps its idle threads in a bare environment.
#include "cli_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Gives an empty array for a file that cannot be opened, so a caller cannot tell a missing file
// from an empty one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held. The QFile is closed on return, so a process started afterwards sees
// all of the data.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Splits a report with one JSON object per line. The final newline leaves an empty last piece,
// which is dropped: "a\nb\n" splits into three pieces and two count. A line that is not JSON still
// adds an empty object, so stray output shows up in the number of lines.
QList<QJsonObject> reportLines(const QByteArray& text)
{
    QList<QJsonObject> lines;
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}

// Tests change environment or the settings file first and then call render(), which passes both to
// a new process. GoogleTest builds a new fixture object for each test, so such changes do not
// reach the next one, while the static sample stays for the suite.
class RenderBatchTest : public ::testing::Test {
protected:
    // One small sample for the whole suite; every test writes into folders of its own.
    static void SetUpTestSuite()
    {
        sampleFolder = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(sampleFolder->isValid());
        const CliOutcome made = runQorva({QStringLiteral("make-sample"), QStringLiteral("--size"),
                                          QStringLiteral("240x180"), sampleFolder->path()});
        ASSERT_EQ(made.code, 0) << made.err.toStdString();
        // The first three fields of the request are job number, mode and document. Section 3 to
        // the end is the rest, the design items, which request() puts behind other job numbers.
        item = QString::fromUtf8(readAll(sampleFolder->filePath(QStringLiteral("request.txt"))))
                   .trimmed()
                   .section(QLatin1Char(' '), 3);
    }
    // Resetting the pointer deletes the folder at the end of the suite and not during the
    // destruction of static objects.
    static void TearDownTestSuite() { sampleFolder.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Waiting threads sleep, and two per process keep the load low. A test about the waiting
        // policy has to take this variable out again.
        environment.insert(QStringLiteral("OMP_WAIT_POLICY"), QStringLiteral("passive"));
        environment.insert(QStringLiteral("OMP_NUM_THREADS"), QStringLiteral("2"));
        settings = settingsFor(QStringLiteral("out"));
    }

    // A sim.ini over the shared sample whose mode 0 output goes to work/<out>/.
    QString settingsFor(const QString& out)
    {
        // The output folder is made here because a folder that does not exist is reported as a
        // failed write, which the test of failure reasons relies on.
        QDir(work.path()).mkpath(out);
        const QString ini = work.filePath(out + QStringLiteral(".ini"));
        const QString sample = sampleFolder->path() + QLatin1Char('/');
        // Both modes write to the same folder at 80 x 60. The two paths go in with a single arg()
        // call, so a percent sign inside a path is not taken for a placeholder. The sample path
        // brings its own slash, as "%1designs/" needs.
        writeFile(ini, QStringLiteral("[Directory]\nPattern=%1designs/\nInPath=%1in/\nOutPathForSim=%2/\n"
                                      "OutPathForZoom=%2/\n[Size]\nSimWidth=80\nSimHeight=60\n"
                                      "ZoomWidth=80\nZoomHeight=60\n")
                           .arg(sample, work.filePath(out))
                           .toUtf8());
        return ini;
    }

    // A mode 0 request for the sample document: request(7) gives "7 0 sample.qlw " followed by the
    // design items.
    QString request(int job) const { return QStringLiteral("%1 0 sample.qlw %2").arg(job).arg(item); }

    // The members are read at the time of the call, so a change to environment counts from the
    // next render() on. The input goes to the child's standard input and is empty unless a test
    // gives some.
    CliOutcome render(const QStringList& arguments, const QByteArray& input = {})
    {
        return runQorva(QStringList{QStringLiteral("render"), QStringLiteral("--settings"), settings} +
                            arguments,
                        environment, input);
    }

    static std::unique_ptr<QTemporaryDir> sampleFolder;
    static QString item;
    QTemporaryDir work;
    // Starting from the system's environment keeps PATH, which bash and parallel are found
    // through.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString settings;
};

std::unique_ptr<QTemporaryDir> RenderBatchTest::sampleFolder;
QString RenderBatchTest::item;

TEST_F(RenderBatchTest, StandardInputGivesOneReportLineAndASecondRunSkips)
{
    const QByteArray batch = request(7).toUtf8() + '\n';
    // The first "-" reads the batch from standard input, the second writes the report to standard
    // output.
    const QStringList arguments{QStringLiteral("--batch"), QStringLiteral("-"), QStringLiteral("--report"),
                                QStringLiteral("-"), QStringLiteral("--skip-existing")};
    const CliOutcome first = render(arguments, batch);
    ASSERT_EQ(first.code, 0) << first.err.toStdString();
    const QList<QJsonObject> lines = reportLines(first.out);
    // Any other non-empty line on standard output would be counted too, so this also shows that
    // the report has the stream to itself.
    ASSERT_EQ(lines.size(), 1) << first.out.toStdString();
    const QString output = work.filePath(QStringLiteral("out/7.jpg"));
    // Line numbers in the report start at 1.
    EXPECT_EQ(lines[0]["line"].toInt(), 1);
    EXPECT_EQ(lines[0]["request"].toString(), request(7));
    EXPECT_EQ(lines[0]["status"].toString(), QStringLiteral("rendered"));
    EXPECT_EQ(lines[0]["reason"].toString(), QString());
    EXPECT_EQ(lines[0]["output"].toString(), output);
    EXPECT_GT(lines[0]["seconds"].toDouble(), 0.0);
    // The keys in the documented order.
    EXPECT_TRUE(first.out.startsWith("{\"line\":1,\"request\":")) << first.out.toStdString();
    ASSERT_TRUE(QFile::exists(output));

    // The output already there is passed over and left as it was.
    ASSERT_TRUE(writeFile(output, "kept"));
    const CliOutcome second = render(arguments, batch);
    EXPECT_EQ(second.code, 0) << second.err.toStdString();
    const QList<QJsonObject> again = reportLines(second.out);
    ASSERT_EQ(again.size(), 1);
    // The four bytes written above are no picture, so the file's presence alone is enough for a
    // skip. The report still names the output, as it does for a rendered request.
    EXPECT_EQ(again[0]["status"].toString(), QStringLiteral("skipped"));
    EXPECT_EQ(again[0]["output"].toString(), output);
    EXPECT_EQ(readAll(output), QByteArray("kept"));
}

TEST_F(RenderBatchTest, PipesFifosAndProcessSubstitutionAreRead)
{
    const QString fifo = work.filePath(QStringLiteral("requests.fifo"));
    // Three runs, each with its own kind of input. Only the printf goes to the background, since
    // the semicolon ends mkfifo first: the FIFO exists before qorva opens it, and the writer,
    // which blocks until a reader comes, does not hold up the script. With set -e a failing run
    // ends the script at once, and a pipeline takes the exit code of qorva, its last command.
    const QString script =
        QStringLiteral("set -e; q=\"$1\"; ini=\"$2\"; fifo=\"$3\"\n"
                       "\"$q\" render --settings \"$ini\" --batch <(printf '%s\\n' \"$4\")\n"
                       "mkfifo \"$fifo\"; printf '%s\\n' \"$5\" > \"$fifo\" &\n"
                       "\"$q\" render --settings \"$ini\" --batch \"$fifo\"\n"
                       "printf '%s\\n' \"$6\" | \"$q\" render --settings \"$ini\" --batch /dev/stdin\n");
    const CliOutcome run =
        runProgram(QStringLiteral("bash"),
                   {QStringLiteral("-c"), script, QStringLiteral("bash"), QStringLiteral(QORVA_CLI_BIN),
                    settings, fifo, request(1), request(2), request(3)},
                   environment);
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    // Each run prints one summary of its own, so three single requests give three matches. The job
    // numbers differ, so each picture checked below belongs to one of the inputs.
    EXPECT_EQ(run.err.count("rendered 1, skipped 0, failed 0 of 1 requests"), 3) << run.err.toStdString();
    for (int job = 1; job <= 3; ++job)
        EXPECT_TRUE(QFile::exists(work.filePath(QStringLiteral("out/%1.jpg").arg(job)))) << job;
}

// Shards count requests, not lines, and together give exactly what one run gives. The shards
// run under GNU parallel, as the README's recipe does.
TEST_F(RenderBatchTest, ShardsUnderGnuParallelSplitRequestsEvenlyAndMatchOneRun)
{
    // An empty result means that parallel is not on the PATH; the test is then skipped and not
    // failed.
    const QString parallel = QStandardPaths::findExecutable(QStringLiteral("parallel"));
    if (parallel.isEmpty())
        GTEST_SKIP() << "GNU parallel is not installed (build.sh installs it)";
    // Nine requests; comments and blank lines bunched so that line numbers would split 2/5/2.
    QByteArray batch = "# catalogue\n";
    // Jobs 20 to 28. Jobs 20, 23 and 26 are followed by a blank line, a comment and another blank
    // line, so with the heading the file has 19 lines for 9 requests.
    for (int job = 0; job < 9; ++job) {
        batch += request(20 + job).toUtf8() + '\n';
        if (job % 3 == 0)
            batch += "\n# next group\n\n";
    }
    const QString batchFile = work.filePath(QStringLiteral("batch.txt"));
    ASSERT_TRUE(writeFile(batchFile, batch));

    const CliOutcome whole = render({QStringLiteral("--batch"), batchFile});
    ASSERT_EQ(whole.code, 0) << whole.err.toStdString();

    // Only the output folder differs from the run above. The member settings still points to
    // "out", so the two sets of pictures stay apart and can be compared.
    const QString shardSettings = settingsFor(QStringLiteral("sharded"));
    // GNU parallel puts its argument in place of {}, here and in "{}/3", so shard 0 writes
    // report-0.jsonl. Without a separate file per shard the three processes would write to the
    // same report.
    const QString reports = work.filePath(QStringLiteral("report-{}.jsonl"));
    // The values after ":::" start one process each, three at a time. With "now,fail=1" the first
    // failure stops the others and makes parallel itself fail, which the check of the exit code
    // below catches.
    const CliOutcome run = runProgram(parallel,
                                      {QStringLiteral("-j"),
                                       QStringLiteral("3"),
                                       QStringLiteral("--halt"),
                                       QStringLiteral("now,fail=1"),
                                       QStringLiteral(QORVA_CLI_BIN),
                                       QStringLiteral("render"),
                                       QStringLiteral("--settings"),
                                       shardSettings,
                                       QStringLiteral("--threads"),
                                       QStringLiteral("1"),
                                       QStringLiteral("--batch"),
                                       batchFile,
                                       QStringLiteral("--shard"),
                                       QStringLiteral("{}/3"),
                                       QStringLiteral("--report"),
                                       reports,
                                       QStringLiteral("--skip-existing"),
                                       QStringLiteral(":::"),
                                       QStringLiteral("0"),
                                       QStringLiteral("1"),
                                       QStringLiteral("2")},
                                      environment);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    for (int shard = 0; shard < 3; ++shard) {
        const QList<QJsonObject> lines =
            reportLines(readAll(work.filePath(QStringLiteral("report-%1.jsonl").arg(shard))));
        EXPECT_EQ(lines.size(), 3) << "shard " << shard;
        // The folder "sharded" starts out empty, so --skip-existing has nothing to skip unless two
        // shards take the same request.
        for (const QJsonObject& line : lines)
            EXPECT_EQ(line["status"].toString(), QStringLiteral("rendered"));
    }
    const QStringList made = QDir(work.filePath(QStringLiteral("out"))).entryList(QDir::Files);
    ASSERT_EQ(made.size(), 9);
    // Both lists are sorted by name, so they can be compared directly. Nine equal names together
    // with three lines per shard mean that no request was lost or done twice.
    EXPECT_EQ(QDir(work.filePath(QStringLiteral("sharded"))).entryList(QDir::Files), made);
    // The files have to match byte for byte although the single run had OMP_NUM_THREADS=2 and the
    // shards --threads 1, so the thread count must not change a picture.
    for (const QString& name : made)
        EXPECT_EQ(readAll(work.filePath(QStringLiteral("sharded/") + name)),
                  readAll(work.filePath(QStringLiteral("out/") + name)))
            << name.toStdString();
}

TEST_F(RenderBatchTest, ReasonsOfFailuresReachTheReportAndStandardError)
{
    struct Case {
        QString request;
        const char* status;
        QString reason; // part of the reason the report and stderr both show
    };
    // A document and a design cut short, in the sample's folders under names of this test.
    const QString brokenDocument = QFileInfo(work.path()).fileName() + QStringLiteral("-broken.qlw");
    // The sample folders are shared by the suite. The unique last part of the work folder's path
    // keeps these names clear of the sample's own files.
    const QString cutDesign = QFileInfo(work.path()).fileName() + QStringLiteral("-cut.jpg");
    const QString sample = sampleFolder->path() + QLatin1Char('/');
    ASSERT_TRUE(writeFile(sample + QStringLiteral("in/") + brokenDocument,
                          readAll(sample + QStringLiteral("in/sample.qlw")).left(3000)));
    const QString jpg = work.filePath(QStringLiteral("whole.jpg"));
    // The pixels are left uninitialised, which does not matter: only the first 400 bytes of the
    // file are used, to get a JPEG that breaks off.
    ASSERT_TRUE(QImage(96, 96, QImage::Format_RGB32).save(jpg, "jpeg"));
    ASSERT_TRUE(writeFile(sample + QStringLiteral("designs/") + cutDesign, readAll(jpg).left(400)));
    // The order matters: a row's index plus one is its line number in the batch, and the row at
    // index 2 is used again for the single request further down.
    const QList<Case> cases = {
        {QStringLiteral("1x 0 sample.qlw"), "dropped", QStringLiteral("job number '1x'")},
        {QStringLiteral("2 0 gone.qlw"), "dropped", QStringLiteral("gone.qlw")},
        {QStringLiteral("3 0 sample.qlw missing.tex;0;0;0"), "abandoned", QStringLiteral("missing.tex")},
        {QStringLiteral("4 0 sample.qlw stripes.tex;0;x;0"), "abandoned", QStringLiteral("layer 'x'")},
        {QStringLiteral("5 1 sample.qlw"), "not-written",
         QStringLiteral("5.jpg could not be written: the folder %1 does not exist")
             .arg(work.filePath(QStringLiteral("no-such-folder")))},
        // The reader's result code and reason; the loader's own message.
        {QStringLiteral("6 0 %1").arg(brokenDocument), "abandoned",
         QStringLiteral("0x10000104 (read error): ")},
        {QStringLiteral("7 0 sample.qlw %1;0;0;0").arg(cutDesign), "abandoned",
         QStringLiteral("%1: jpeg").arg(cutDesign)},
    };
    // Mode 1 writes into a folder that does not exist.
    const QString ini = settingsFor(QStringLiteral("out"));
    // settingsFor() wrote to the same path that the member settings holds, so the edit below
    // changes what render() reads. The replaced text has to match the line from settingsFor()
    // exactly; otherwise mode 1 keeps its valid folder and job 5 succeeds.
    QByteArray iniText = readAll(ini);
    iniText.replace("OutPathForZoom=" + work.filePath(QStringLiteral("out")).toUtf8(),
                    "OutPathForZoom=" + work.filePath(QStringLiteral("no-such-folder")).toUtf8());
    ASSERT_TRUE(writeFile(ini, iniText));

    QByteArray batch;
    for (const Case& c : cases)
        batch += c.request.toUtf8() + '\n';
    const QString reportFile = work.filePath(QStringLiteral("report.jsonl"));
    const CliOutcome run = render(
        {QStringLiteral("--batch"), QStringLiteral("-"), QStringLiteral("--report"), reportFile}, batch);
    // One failed request is enough for exit code 1, yet the batch runs to its end: the report has
    // a line for each of the seven requests, in the order of the input.
    EXPECT_EQ(run.code, 1);
    const QList<QJsonObject> lines = reportLines(readAll(reportFile));
    ASSERT_EQ(lines.size(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].request.toStdString());
        EXPECT_EQ(lines[i]["line"].toInt(), i + 1);
        EXPECT_EQ(lines[i]["status"].toString(), QLatin1String(cases[i].status));
        EXPECT_TRUE(lines[i]["reason"].toString().contains(cases[i].reason))
            << lines[i]["reason"].toString().toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("line %1 \"%2\": %3: ")
                                         .arg(i + 1)
                                         .arg(cases[i].request, QLatin1String(cases[i].status))
                                         .toUtf8()))
            << run.err.toStdString();
        EXPECT_TRUE(QString::fromUtf8(run.err).contains(cases[i].reason));
    }
    // All three outcomes count as failed: two dropped, four abandoned and one not written make
    // seven.
    EXPECT_TRUE(run.err.contains("rendered 0, skipped 0, failed 7 of 7 requests")) << run.err.toStdString();

    // A single request says the same on stderr, exit 1; --quiet keeps only that line.
    const CliOutcome one = render({QStringLiteral("--quiet"), cases[2].request});
    // cases[2] is the request with missing.tex. Its message has to open standard error, so nothing
    // may be printed ahead of it.
    EXPECT_EQ(one.code, 1);
    EXPECT_TRUE(one.out.isEmpty());
    EXPECT_TRUE(one.err.startsWith("qorva render: abandoned: ")) << one.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(one.err).contains(cases[2].reason));

    // The direct form names the system's or the writer's reason too.
    const QString odd = work.filePath(QStringLiteral("out.xyz"));
    const CliOutcome direct = runQorva(
        {QStringLiteral("render"), sample + QStringLiteral("in/sample.qlw"), QStringLiteral("-o"), odd},
        environment);
    EXPECT_EQ(direct.code, 1);
    EXPECT_TRUE(direct.err.contains("not written: " + odd.toUtf8() +
                                    " could not be written: no writer for pictures of suffix 'xyz'"))
        << direct.err.toStdString();
}

TEST_F(RenderBatchTest, BareEnvironmentStaysQuiet)
{
    // No runtime folder and an empty platform name, as under cron or in a container.
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    // An empty value is not the same as an unset variable: it replaces the "offscreen" from
    // SetUp() and reaches the child as an empty string.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QString());
    const CliOutcome run = render({request(-3)}); // a negative job number is a request, not options
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    // Apart from white space at the ends, standard output is just the path of the picture, and the
    // sign of the job number stays in the file name.
    EXPECT_EQ(QString::fromUtf8(run.out).trimmed(), work.filePath(QStringLiteral("out/-3.jpg")));
}

TEST_F(RenderBatchTest, IdleThreadsSleepUnlessTheUserChose)
{
    // The runtime prints its settings as it starts; the last print is the one in force.
    environment.insert(QStringLiteral("OMP_DISPLAY_ENV"), QStringLiteral("verbose"));
    // Returns the text between the quotes after the last match. The 18 is the length of the
    // searched text with its opening quote, so GOMP_SPINCOUNT = '0' gives "0". Without a match the
    // result is empty, which differs from "0". The name belongs to GNU's OpenMP runtime, so the
    // test needs that one.
    auto lastSpinCount = [&](const QByteArray& err) {
        const int at = err.lastIndexOf("GOMP_SPINCOUNT = '");
        return at < 0 ? QByteArray() : err.mid(at + 18, err.indexOf('\'', at + 18) - at - 18);
    };
    // SetUp() sets "passive", which would give a count of 0 whatever qorva does. With the variable
    // gone, the 0 has to come from the program's own choice.
    environment.remove(QStringLiteral("OMP_WAIT_POLICY"));
    const CliOutcome unset = render({request(8)});
    EXPECT_EQ(unset.code, 0);
    EXPECT_EQ(lastSpinCount(unset.err), QByteArray("0")) << unset.err.toStdString();
    environment.insert(QStringLiteral("OMP_WAIT_POLICY"), QStringLiteral("active"));
    const CliOutcome chosen = render({request(9)});
    EXPECT_EQ(chosen.code, 0);
    const QByteArray spin = lastSpinCount(chosen.err);
    // An empty result would pass the comparison with "0" as well, so it is ruled out first.
    EXPECT_FALSE(spin.isEmpty());
    EXPECT_NE(spin, QByteArray("0")) << chosen.err.toStdString();
}

} // namespace
