// The job runner end to end on small documents: the request's checks, the output paths and
// sizes, abandoned requests that leave an earlier output alone, and how design items reach
// their grids.
#include "app/job_runner.h"
#include "app/render_job.h"
#include "document_fixture.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Written as plain text where a picture would stand, so a test can tell an untouched file from any
// replacement by comparing bytes.
const QByteArray earlierBytes = "an earlier output that must stay as it was";

// Each test gets a fresh temporary tree with its own folders for designs, documents and the two
// output modes. The settings are a member so that a test can change one entry before it calls
// run().
class JobRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        for (const char* folder : {"D", "I", "O", "Z"})
            ASSERT_TRUE(QDir(root.path()).mkdir(QLatin1String(folder)));
        // The order matters because tests overwrite entries by index: 0 design folder, 1 document
        // folder, 2 to 4 the folder, width and height for mode 0, 5 to 7 the same for mode 1.
        settings = QStringList{path("D/"), path("I/"), path("O/"), "800", "600", path("Z/"), "1600", "1200"};
        // Grid 2 of layer 2 takes no designs.
        document = makeRoomDocument(120, 90, 3, 3, 2, 2);
        ASSERT_TRUE(writeDocumentFile(path("I/room.qlw"), *document));
        ASSERT_TRUE(writeDesignPicture(path("D/silk.png"), qRgb(220, 30, 30)));
        // 35433 dots per metre x 0.0254 is 899.998, so code that truncates reads 899 from this
        // picture and not 900.
        ASSERT_TRUE(writeDesignPicture(path("D/blue.png"), qRgb(20, 40, 230), 35433)); // 900 dpi
    }

    QString path(const QString& relative) const { return root.path() + QLatin1Char('/') + relative; }

    // The fields are job number, mode, document name and then one field per design item, itself
    // "picture;resolution;layer;grids". Splitting at every single space means that no name used
    // here may contain one, and that two spaces in a row would give an empty field.
    JobResult run(const QString& request)
    {
        return runRequestReported(request.split(QLatin1Char(' ')), settings);
    }

    // A missing or unreadable picture gives the invalid QSize(), which equals none of the expected
    // sizes, so one comparison checks both that the file exists and that it has the right size.
    QSize outputSize(const QString& relative) const
    {
        QImageReader reader(path(relative));
        return reader.canRead() ? reader.size() : QSize();
    }

    // Names come without their folder, mode 0's folder first, so the same job saved in both modes
    // is listed twice. Hidden files are not listed.
    QStringList outputs() const
    {
        return QDir(path("O")).entryList(QDir::Files) + QDir(path("Z")).entryList(QDir::Files);
    }

    // A failed ASSERT in here returns from this helper only; the calling test is marked as failed
    // but goes on.
    void writeEarlierOutput(const QString& relative)
    {
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(earlierBytes);
    }

    // A file that cannot be opened reads as empty, which differs from earlierBytes, so a deleted
    // output fails the comparison as well.
    QByteArray contents(const QString& relative) const
    {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir root;
    QStringList settings;
    std::unique_ptr<TN3D> document;
};

TEST_F(JobRunnerTest, ModesPickTheirFolderAndSize)
{
    EXPECT_TRUE(run("17 0 room.qlw silk.png;0;2;0,1").ok());
    EXPECT_EQ(outputSize("O/17.jpg"), QSize(800, 600));
    EXPECT_TRUE(run("17 1 room.qlw silk.png;0;2;0,1").ok());
    EXPECT_EQ(outputSize("Z/17.jpg"), QSize(1600, 1200));
    // One entry from each folder: the second run added a file and did not move or rename the
    // first.
    EXPECT_EQ(outputs(), (QStringList{"17.jpg", "17.jpg"}));

    // 2 is a valid integer but names no mode, so the request is dropped and the count of outputs
    // stays at two.
    const JobResult other = run("18 2 room.qlw silk.png;0;2;0,1");
    EXPECT_EQ(other.status, JobResult::Status::dropped);
    EXPECT_EQ(outputs().size(), 2);
    EXPECT_EQ(currentJob, nullptr);
    EXPECT_EQ(currentVectorDraw, nullptr);
}

// The text is used as it was given and not the number parsed from it: "007" keeps its zeros
// instead of becoming 7.jpg, and a negative number is allowed.
TEST_F(JobRunnerTest, OutputIsNamedAfterTheJobNumbersText)
{
    EXPECT_TRUE(run("007 0 room.qlw").ok());
    EXPECT_TRUE(run("-3 0 room.qlw").ok());
    EXPECT_EQ(QDir(path("O")).entryList(QDir::Files), (QStringList{"-3.jpg", "007.jpg"}));
}

TEST_F(JobRunnerTest, JobNumbersThatWouldPutOtherCharactersInTheNameAreDropped)
{
    for (const QString jobNumber :
         {"1a", "", "-", "+17", "17\t", "\n17", "1.5", "99999999999", "../x", "0x11"}) {
        SCOPED_TRACE(jobNumber.toStdString());
        // The fields are passed as a list so that the odd text arrives as exactly one field,
        // whatever characters it holds.
        const JobResult result = runRequestReported(QStringList{jobNumber, "0", "room.qlw"}, settings);
        EXPECT_EQ(result.status, JobResult::Status::dropped);
    }
    EXPECT_TRUE(outputs().isEmpty());
    // "../x" joined to the output folder would land in the root as x.jpg, where outputs() does not
    // look, so the root is checked too.
    EXPECT_EQ(QDir(root.path()).entryList(QDir::Files), QStringList());
}

TEST_F(JobRunnerTest, DocumentNameEndsInTheDocumentExtensionInAnyCase)
{
    ASSERT_TRUE(QFile::copy(path("I/room.qlw"), path("I/ROOM.QLW")));
    ASSERT_TRUE(QFile::copy(path("I/room.qlw"), path("I/room.qlw.bak")));
    EXPECT_TRUE(run("1 0 ROOM.QLW").ok());
    EXPECT_EQ(run("2 0 room.qlw.bak").status, JobResult::Status::dropped);
    // A document that does not exist is found before a job starts, hence dropped and not
    // abandoned.
    EXPECT_EQ(run("3 0 missing.qlw").status, JobResult::Status::dropped);
    EXPECT_EQ(QDir(path("O")).entryList(QDir::Files), QStringList{"1.jpg"});
}

TEST_F(JobRunnerTest, SizesBelowOneSaveAtTheDocumentsSize)
{
    // Only the width is changed and the height stays 600: one side below one is enough to save at
    // the document's 120 x 90.
    settings[3] = "0";
    EXPECT_TRUE(run("5 0 room.qlw").ok());
    EXPECT_EQ(outputSize("O/5.jpg"), QSize(120, 90));
    settings[3] = "wide"; // not an integer: 0
    EXPECT_TRUE(run("6 0 room.qlw").ok());
    EXPECT_EQ(outputSize("O/6.jpg"), QSize(120, 90));
    // A size the scaled picture cannot be made at: the canvas is saved as it is instead.
    settings[3] = "100000";
    // 100000 x 100000 pixels at four bytes each would need about 40 GB.
    settings[4] = "100000";
    EXPECT_TRUE(run("7 0 room.qlw").ok());
    EXPECT_EQ(outputSize("O/7.jpg"), QSize(120, 90));
}

TEST_F(JobRunnerTest, RequestsDroppedBeforeAnyJob)
{
    struct Case {
        const char* name;
        QStringList fields;
        // Index into the settings of the one entry to blank, so each such case differs from a
        // working setup in a single folder.
        int emptiedSetting; // -1: none
    };
    const std::vector<Case> cases = {
        {"two fields", {"1", "0"}, -1},
        {"mode not an integer", {"1", "x", "room.qlw"}, -1},
        {"no design folder", {"1", "0", "room.qlw"}, 0},
        {"no document folder", {"1", "0", "room.qlw"}, 1},
        {"no output folder", {"1", "0", "room.qlw"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList jobSettings = settings;
        if (c.emptiedSetting >= 0)
            jobSettings[c.emptiedSetting].clear();
        EXPECT_EQ(runRequestReported(c.fields, jobSettings).status, JobResult::Status::dropped);
    }
    // Seven settings lack only mode 1's height, yet a mode 0 request is dropped too: the full set
    // of eight is needed whatever the mode.
    EXPECT_EQ(runRequestReported({"1", "0", "room.qlw"}, settings.mid(0, 7)).status,
              JobResult::Status::dropped);
    EXPECT_TRUE(outputs().isEmpty());
}

TEST_F(JobRunnerTest, AbandonedRequestsLeaveAnEarlierOutputAsItWas)
{
    // In each of these the job number, mode and document are good, so the job starts and fails on
    // a design item. Where a good item stands before the bad one, the bad one still gives up the
    // whole request.
    const char* requests[] = {
        "17 0 room.qlw silk.png;0;2;",                    // empty grid list
        "17 0 room.qlw silk.png;0;2;0,",                  // grid list ending with ","
        "17 0 room.qlw silk.png;0;2;0 missing.png;0;2;1", // second design missing
        "17 0 room.qlw silk.png;0;5;0",                   // layer out of range
        "17 0 room.qlw silk.png;0;-1;0",
        "17 0 room.qlw silk.png;0;two;0",      // layer not an integer
        "17 0 room.qlw silk.png",              // no layer part at all
        "17 0 room.qlw notes.txt;0;0;0",       // not a picture
        "17 0 room.qlw silk.png;0;0;0 ;0;0;0", // the design folder itself
        "17 0 room.qlw ../D/silk.png;0;2;0",   // a name that leaves the design folder
    };
    writeEarlierOutput("O/17.jpg");
    // The temporary QFile creates an empty file and closes it at the end of the statement, so the
    // notes.txt request fails on a file that exists and not on a missing one.
    ASSERT_TRUE(QFile(path("D/notes.txt")).open(QIODevice::WriteOnly));
    for (const char* request : requests) {
        SCOPED_TRACE(request);
        EXPECT_EQ(run(request).status, JobResult::Status::abandoned);
        EXPECT_EQ(contents("O/17.jpg"), earlierBytes);
        EXPECT_EQ(currentJob, nullptr);
        EXPECT_EQ(currentVectorDraw, nullptr);
    }
    // Hidden files are included here so that a leftover partial file with a leading dot would show
    // up.
    EXPECT_EQ(QDir(path("O")).entryList(QDir::Files | QDir::Hidden), QStringList{"17.jpg"});

    // A request that runs replaces it.
    EXPECT_TRUE(run("17 0 room.qlw silk.png;0;2;0").ok());
    EXPECT_EQ(outputSize("O/17.jpg"), QSize(800, 600));
}

TEST_F(JobRunnerTest, UnreadableDocumentWritesNothing)
{
    QFile file(path("I/broken.qlw"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The first 100 bytes of a good document, so the reader starts on valid data and runs out
    // partway.
    file.write(contents("I/room.qlw").left(100));
    // Closing flushes the buffered bytes; without it the job could find an empty file and fail for
    // another reason.
    file.close();
    writeEarlierOutput("O/4.jpg");
    EXPECT_EQ(run("4 0 broken.qlw").status, JobResult::Status::abandoned);
    EXPECT_EQ(contents("O/4.jpg"), earlierBytes);
}

TEST_F(JobRunnerTest, MissingOutputFolderWritesNothing)
{
    settings[2] = path("gone/");
    // The document and request are good here and only the saving fails, which has a status of its
    // own, apart from dropped and abandoned. The missing folder is not created either.
    EXPECT_EQ(run("4 0 room.qlw").status, JobResult::Status::notWritten);
    EXPECT_FALSE(QFileInfo::exists(path("gone")));
}

TEST_F(JobRunnerTest, GridsOutOfRangeOrClosedArePassedOver)
{
    // Layer 2 has grids 0 to 2, so 9 matches nothing and the picture is still saved. A layer out
    // of range, by contrast, abandons the request.
    EXPECT_TRUE(run("9 0 room.qlw silk.png;0;2;9").ok());
    EXPECT_TRUE(run("10 0 room.qlw silk.png;0;2;2,-1").ok());
    EXPECT_EQ(outputSize("O/9.jpg"), QSize(800, 600));
    EXPECT_EQ(outputSize("O/10.jpg"), QSize(800, 600));
}

// The job itself: which grids a design item reaches, with which resolution.
class DesignItemTest : public JobRunnerTest {
protected:
    // The base fixture must run first because it writes the room.qlw that the job loads. The
    // document has to be loaded before any item is assigned, as the items refer to its layers and
    // grids.
    void SetUp() override
    {
        JobRunnerTest::SetUp();
        job = std::make_unique<RenderJob>(path("I/room.qlw"), path("O/1.jpg"));
        ASSERT_TRUE(job->loadDocument());
    }
    // There is no bounds check: with this fixture's document both indices must be 0 to 2.
    Data3D3& grid(int layer, int index) { return *job->document->layers[layer]->grids[index]; }
    std::unique_ptr<RenderJob> job;
};

TEST_F(DesignItemTest, ItemReachesTheListedGridsThatTakeDesigns)
{
    // One call covers the three outcomes: 0 and 1 take the design, 2 is closed, 9 does not exist.
    // The call still succeeds, since passing over a grid is no failure.
    ASSERT_TRUE(job->assignDesignItem(2, "0,1,2,9", path("D/silk.png"), 300));
    for (int g : {0, 1}) {
        ASSERT_FALSE(grid(2, g).texture.isNull());
        EXPECT_EQ(grid(2, g).texture.pixel(3, 3), qRgb(220, 30, 30));
        EXPECT_EQ(grid(2, g).textureDpi, 300);
    }
    EXPECT_TRUE(grid(2, 2).texture.isNull()); // textureSlot 0
    EXPECT_TRUE(grid(1, 0).texture.isNull());
}

TEST_F(DesignItemTest, LaterItemOnTheSameGridReplacesTheDesign)
{
    // The two pictures differ in colour and in stored resolution, so the checks show that the
    // later item replaces both.
    ASSERT_TRUE(job->assignDesignItem(0, "1", path("D/silk.png"), 0));
    ASSERT_TRUE(job->assignDesignItem(0, "1", path("D/blue.png"), 0));
    EXPECT_EQ(grid(0, 1).texture.pixel(0, 0), qRgb(20, 40, 230));
    EXPECT_EQ(grid(0, 1).textureDpi, 899); // 35433 dots per metre x 0.0254, truncated
}

TEST_F(DesignItemTest, ResolutionRule)
{
    struct Case {
        int given;
        int expected;
    };
    // silk.png holds 11811 dots per metre: 299.99 dpi.
    for (const Case c : {Case{0, 299}, Case{900, 160}, Case{300, 300}, Case{1, 1}, Case{500, 500},
                         Case{501, 160}, Case{-4, 160}}) {
        SCOPED_TRACE(c.given);
        ASSERT_TRUE(job->assignDesignItem(1, "0", path("D/silk.png"), c.given));
        EXPECT_EQ(grid(1, 0).textureDpi, c.expected);
    }
}

TEST_F(DesignItemTest, ResolutionThatIsNoNumberTakesThePicturesOwn)
{
    // Text in the resolution place lets the request run, while text in the layer or grid place
    // abandons it.
    EXPECT_TRUE(runRequestReported({"2", "0", "room.qlw", "blue.png;fine;0;0"}, settings).ok());
    // Seen from the job: the same item through assignDesignItem with resolution 0.
    ASSERT_TRUE(job->assignDesignItem(0, "0", path("D/blue.png"), 0));
    EXPECT_EQ(grid(0, 0).textureDpi, 899);
}

TEST_F(DesignItemTest, FailuresAbandonTheItem)
{
    // Layers count from 0, so 3 is the first index past the end of this three-layer document.
    EXPECT_FALSE(job->assignDesignItem(3, "0", path("D/silk.png"), 0));
    EXPECT_FALSE(job->assignDesignItem(0, "", path("D/silk.png"), 0));
    // The trailing comma leaves an empty last entry, which fails the item even though grid 0
    // before it is valid.
    EXPECT_FALSE(job->assignDesignItem(0, "0,", path("D/silk.png"), 0));
    EXPECT_FALSE(job->assignDesignItem(0, "0", path("D/none.png"), 0));
}

// The two process-wide references, as the render sees them.
struct Seen {
    bool jobSet = false;
    bool drawIsTheJobs = false;
    bool documentIsTheJobs = false;
    JobResult nested;
};
// The render hook is a plain function pointer and cannot carry a test's state, so its findings and
// the settings it needs are kept outside the fixture.
Seen seen;
QStringList nestedSettings;

// Takes the place of the real render and notes what the process-wide references hold at that
// moment. It returns true so that the job carries on and saves its output.
bool recordingRender(TN3D& document)
{
    seen.jobSet = currentJob != nullptr;
    // The null checks come first, so a reference that is not set records false instead of crashing
    // the test.
    seen.drawIsTheJobs = currentJob && currentVectorDraw &&
                         currentVectorDraw == currentJob->vectorDraw.get() &&
                         currentVectorDraw->document == &document;
    seen.documentIsTheJobs = currentJob && currentJob->document.get() == &document;
    // This request would run by itself: its document exists and its settings are complete. The job
    // already running is what gets it dropped.
    seen.nested = runRequestReported({"99", "0", "room.qlw"}, nestedSettings);
    return true;
}

TEST_F(JobRunnerTest, CurrentJobIsSetOnlyWhileTheJobRuns)
{
    auto* previous = TN3D::renderHook;
    TN3D::renderHook = recordingRender;
    nestedSettings = settings;
    const JobResult result = run("3 0 room.qlw");
    // Restored before the checks, because the hook is static and would otherwise replace the
    // render in later tests of this process.
    TN3D::renderHook = previous;

    EXPECT_TRUE(result.ok());
    EXPECT_TRUE(seen.jobSet);
    EXPECT_TRUE(seen.drawIsTheJobs);
    EXPECT_TRUE(seen.documentIsTheJobs);
    // A request made while a job runs does not start inside it.
    EXPECT_EQ(seen.nested.status, JobResult::Status::dropped);
    EXPECT_FALSE(QFileInfo::exists(path("O/99.jpg")));
    EXPECT_EQ(currentJob, nullptr);
    EXPECT_EQ(currentVectorDraw, nullptr);
}

TEST(RenderJobTest, FailedReadLeavesNoOverlay)
{
    RenderJob job(QStringLiteral("no/such/file.qlw"), QStringLiteral("out.jpg"));
    EXPECT_FALSE(job.loadDocument());
    EXPECT_EQ(job.vectorStore, nullptr);
    EXPECT_EQ(job.vectorDraw, nullptr);
    EXPECT_EQ(currentVectorDraw, nullptr);
    // The job holds a document object even after the failed read, and it must not point at an
    // overlay that does not exist.
    EXPECT_EQ(job.document->vectorObjects, nullptr);
}

TEST_F(JobRunnerTest, DocumentNamesThatLeaveTheFolderAreDropped)
{
    // Puts a real document where "../room.qlw" leads, so that request is dropped for its name and
    // not because the file is missing.
    ASSERT_TRUE(QFile::copy(path("I/room.qlw"), path("room.qlw")));
    // The absolute path names a file inside the document folder and is refused all the same: the
    // form of the name decides, not where it ends up.
    for (const QString& name :
         {QStringLiteral("../room.qlw"), path("I/room.qlw"), QStringLiteral("x/../../room.qlw")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(runRequestReported({"17", "0", name}, settings).status, JobResult::Status::dropped);
    }
    EXPECT_TRUE(outputs().isEmpty());
}

TEST_F(JobRunnerTest, FailuresKeepTheirPreciseReason)
{
    QFile broken(path("I/broken.qlw"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(contents("I/room.qlw").left(100));
    broken.close();
    // The name has a picture's extension and the content is text, so it gets as far as the loader,
    // whose message is under test.
    QFile notes(path("D/notes.png"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("plain words, no picture");
    notes.close();
    QStringList noOutputFolder = settings;
    noOutputFolder[2] = path("gone/");

    struct Case {
        const char* name;
        QStringList jobSettings;
        const char* request;
        JobResult::Status status;
        // Every fragment must occur in the reason; the rest of the wording may change without
        // breaking the test.
        QStringList reasonHas;
    };
    const std::vector<Case> cases = {
        {"document the reader refuses", settings, "1 0 broken.qlw", JobResult::Status::abandoned,
         {"broken.qlw", "0x10000104", "read error"}},
        {"design the loader refuses", settings, "1 0 room.qlw notes.png;0;0;0", JobResult::Status::abandoned,
         {"notes.png;0;0;0", path("D/notes.png")}},
        {"design missing", settings, "1 0 room.qlw gone.png;0;0;0", JobResult::Status::abandoned,
         {path("D/gone.png"), "No such file"}},
        {"layer out of range", settings, "1 0 room.qlw silk.png;0;5;0", JobResult::Status::abandoned,
         {"layer 5", "3 layers"}},
        {"grid not an integer", settings, "1 0 room.qlw silk.png;0;0;0,x", JobResult::Status::abandoned,
         {"grid 'x'"}},
        {"output folder missing", noOutputFolder, "1 0 room.qlw", JobResult::Status::notWritten,
         {path("gone"), "does not exist"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JobResult result = runRequestReported(QString(c.request).split(QLatin1Char(' ')), c.jobSettings);
        EXPECT_EQ(result.status, c.status);
        for (const QString& part : c.reasonHas)
            EXPECT_TRUE(result.reason.contains(part)) << result.reason.toStdString();
    }
    // The loader's own words, not a catch-all.
    const JobResult refused = run("1 0 room.qlw notes.png;0;0;0");
    EXPECT_FALSE(refused.reason.contains("layer out of range")) << refused.reason.toStdString();
    // The right side is the length of the reason's fixed opening with the path filled in. Being
    // longer than that shows that a message from the loader follows it.
    EXPECT_GT(refused.reason.size(), QString("design item 'notes.png;0;0;0': %1: ").arg(path("D/notes.png")).size());

    // Calls runJob directly because a request names its output with ".jpg" and so could not ask
    // for an extension without an image writer.
    const JobResult noWriter = runJob(path("I/room.qlw"), path("O/out.xyz"), QString(), {}, 0, 0);
    EXPECT_EQ(noWriter.status, JobResult::Status::notWritten);
    EXPECT_TRUE(noWriter.reason.contains("no writer")) << noWriter.reason.toStdString();
}

// Only regular files are opened, and nothing waits on a FIFO.
TEST_F(JobRunnerTest, OnlyRegularFilesAreOpened)
{
    // A plain blocking open of a FIFO for reading waits until someone opens it for writing, which
    // nobody does here, so a missing check would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("I/pipe.qlw")).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("D/pipe.png")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(path("I")).mkdir("folder.qlw"));
    // A link with a picture's name whose target never ends when read. The reason must say "a
    // device", so the check has to look at the target and not at the link.
    ASSERT_TRUE(QFile::link("/dev/zero", path("D/zero.png")));
    struct Case {
        const char* request;
        JobResult::Status status;
        const char* reasonHas;
    };
    // The same kind of file gives a different status by its role: the document is checked before
    // the job starts and is dropped, a design is checked within the job and abandons it.
    for (const Case& c : {Case{"1 0 pipe.qlw", JobResult::Status::dropped, "a FIFO"},
                          Case{"1 0 folder.qlw", JobResult::Status::dropped, "a folder"},
                          Case{"1 0 room.qlw pipe.png;0;0;0", JobResult::Status::abandoned, "a FIFO"},
                          Case{"1 0 room.qlw zero.png;0;0;0", JobResult::Status::abandoned, "a device"}}) {
        SCOPED_TRACE(c.request);
        const JobResult result = run(c.request);
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(result.reason.contains(c.reasonHas)) << result.reason.toStdString();
    }
    // The job's own open refuses a FIFO too, when the checks before it were passed over.
    RenderJob job(path("I/pipe.qlw"), path("O/1.jpg"));
    QString reason;
    EXPECT_FALSE(job.loadDocument(&reason));
    EXPECT_TRUE(reason.contains("FIFO")) << reason.toStdString();
    EXPECT_TRUE(outputs().isEmpty());
}

// A request costs what it does: a grid named again, or a design named again, adds nothing.
TEST_F(JobRunnerTest, RepeatedGridsAndItemsCountOnce)
{
    // One item of about a mebibyte of grid indices, all but two of them repeats.
    QString grids = "0,1";
    grids.reserve(1 << 20);
    // The text grows from 3 characters in steps of 2 and stops at 1048575, one short of a
    // mebibyte. That makes 524288 indices naming just two grids.
    while (grids.size() < (1 << 20) - 2)
        grids += ",0";
    const JobResult one = run("1 0 room.qlw silk.png;0;0;" + grids);
    EXPECT_TRUE(one.ok()) << one.reason.toStdString();
    ASSERT_EQ(one.designs.size(), 1u);

    // As many identical items as the limit allows: one decode.
    QStringList items;
    for (int i = 0; i < maxDesignItemsAnyDocument; ++i)
        items << "silk.png;0;1;0,1";
    const JobResult many = run("2 0 room.qlw " + items.join(' '));
    EXPECT_TRUE(many.ok()) << many.reason.toStdString();
    EXPECT_EQ(many.designs.size(), 1u);

    // One item past it is refused, with the limit in the reason.
    items << "silk.png;0;1;0";
    // The extra item names a layer and grid already covered, so the limit counts the items as
    // written and not the distinct ones.
    const JobResult tooMany = run("3 0 room.qlw " + items.join(' '));
    EXPECT_EQ(tooMany.status, JobResult::Status::abandoned);
    EXPECT_TRUE(tooMany.reason.contains(QString::number(maxDesignItemsAnyDocument))) << tooMany.reason.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("O/3.jpg")));

    // Seen from the job: every grid is given its last design once.
    RenderJob job(path("I/room.qlw"), path("O/4.jpg"));
    ASSERT_TRUE(job.loadDocument());
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(job.planDesignItem(0, "0,1,0,1", path("D/silk.png"), 0));
        // Grid 1 alternates between blue for even i and silk for odd i. The last round, i = 999,
        // is odd, so silk must win on both grids.
        ASSERT_TRUE(job.planDesignItem(0, "1", path(i % 2 ? "D/silk.png" : "D/blue.png"), 0));
    }
    // Planning only settles which design each grid ends up with; the textures are set here. That
    // is why 3000 mentions of two grids come to two assignments.
    job.applyDesigns();
    EXPECT_EQ(job.gridsAssigned, 2);
    // Both pictures count as designs of the job, although no grid ends up with the blue one.
    EXPECT_EQ(job.designs.size(), 2u);
    EXPECT_EQ(job.document->layers[0]->grids[0]->texture.pixel(0, 0), qRgb(220, 30, 30));
    EXPECT_EQ(job.document->layers[0]->grids[1]->texture.pixel(0, 0), qRgb(220, 30, 30));
}

TEST(FolderNameTest, SubfoldersStayInsideButParentsAndRootsDoNot)
{
    // Two dots only matter as a whole path part: "a..b.tex" and "..silk.tex" are ordinary file
    // names.
    for (const char* inside : {"silk.tex", "spring/silk.tex", "a..b.tex", "..silk.tex"})
        EXPECT_TRUE(staysInsideFolder(QLatin1String(inside))) << inside;
    // Backslashes count as separators, and a drive prefix or host name as a root, even on systems
    // where they are legal characters in a file name.
    for (const char* outside : {"../silk.tex", "a/../../silk.tex", "/etc/silk.tex", "\\\\host\\x.tex",
                                "C:x.tex", "a\\..\\..\\b.tex", ".."})
        EXPECT_FALSE(staysInsideFolder(QLatin1String(outside))) << outside;
}

TEST(JobNumberTest, OnlyAnOptionalMinusAndDigits)
{
    // 2147483647 is the largest 32-bit signed integer; one more is in the refused list below.
    for (const char* good : {"0", "17", "007", "-3", "2147483647"})
        EXPECT_TRUE(isJobNumber(QLatin1String(good))) << good;
    // QString::toInt alone would accept "+1" and surrounding spaces, so a successful conversion is
    // not enough. The last entry holds digits outside ASCII, which is why these strings are read
    // as UTF-8 and not as Latin-1.
    for (const char* bad : {"", "-", "+1", " 1", "1 ", "1e3", "2147483648", "١٢"})
        EXPECT_FALSE(isJobNumber(QString::fromUtf8(bad))) << bad;
}

} // namespace
