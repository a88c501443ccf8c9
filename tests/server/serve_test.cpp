// qorva serve end to end: the pictures it returns against the request runner's files, every
// failure status with its JSON reason, a full queue, a crashing and a slow worker, the
// graceful stop, the token, the listings, the metrics and the access log.
#include "tests/server/serve_fixture.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <map>
#include <thread>

using namespace serve_test;

namespace {

// Drives real server processes over HTTP and compares the answers with the command line tool's own
// pictures, with expected statuses and reasons, and with the server's metrics and log. One fixture
// shares a single server and sample folder across its tests, so running totals and log lines carry
// over from test to test and are checked for presence or for not being zero, not for exact values.
// The other fixture gives each test a fresh sample, on which it starts servers with its own
// timeout, token or stop signal. Delays and crashes are asked for through extra fields in the
// render body.
QJsonObject jsonOf(const std::string& body)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

// A file that cannot be opened gives an empty array, the same as an empty file, so callers need
// another sign that the file was really written: an exit code of 0 or a check for emptiness.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The server and its folder live as long as the suite, which saves writing a sample and starting
// workers for every test. A test must therefore leave the server able to render, and must not
// expect counters to begin at zero.
class ServeTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test and only records whether the start worked; SetUp
    // turns a failure into a failed assertion in each test.
    static void SetUpTestSuite()
    {
        sample = new SampleFolder;
        server = new ServeProcess;
        // The && keeps the server from being started on a sample that was not written. Two workers
        // and a queue of eight set the figure of ten that the burst test counts on.
        started = sample->ready &&
                  server->start({QStringLiteral("--settings"), sample->settings(),
                                 QStringLiteral("--workers"), QStringLiteral("2"), QStringLiteral("--queue"),
                                 QStringLiteral("8"), QStringLiteral("--timeout"), QStringLiteral("120")});
    }
    static void TearDownTestSuite()
    {
        // The server goes first, because its settings file and documents lie in the sample's
        // folder, which is removed with the sample. Its destructor kills the process if it is
        // still running.
        delete server;
        delete sample;
        server = nullptr;
        sample = nullptr;
    }
    // A fatal failure here keeps the test body from running, so the tests can use the server
    // without checking it again. The sample is checked first, since without it the server was
    // never started and has no messages to show.
    void SetUp() override
    {
        ASSERT_TRUE(sample->ready);
        ASSERT_TRUE(started) << server->errors().toStdString();
    }

    // The request runner's JPEG for the items at mode 0 (800 x 600 in the sample's sim.ini).
    static QByteArray requestRunnerJpeg(int job, const std::vector<Design>& designs)
    {
        // For job 100 with the sample's designs the text is "100 0 sample.qlw
        // stripes.tex;150;0;0,1 damask.png;0;1;0". With no designs the last place is empty, and
        // trimmed() takes off the space left before it.
        const QString text =
            QStringLiteral("%1 0 sample.qlw %2").arg(job).arg(requestItems(designs)).trimmed();
        // The whole request text travels as one argument, spaces included.
        const CliOutcome run =
            qorva({QStringLiteral("render"), QStringLiteral("--settings"), sample->settings(), text});
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void. After a failed run the caller still gets whatever bytes the output file
        // holds.
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        return fileBytes(sample->folder + QStringLiteral("out-sim/%1.jpg").arg(job));
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite; static, because the framework
    // builds a new fixture object for every test.
    static inline SampleFolder* sample = nullptr;
    static inline ServeProcess* server = nullptr;
    static inline bool started = false;
};

// Stripes at 150 dpi on both grids of layer 0, and damask on grid 0 of layer 1 with a dpi of 0,
// which is also what an item without a dpi gets.
const std::vector<Design> sampleColourway{{"stripes.tex", 150, 0, {0, 1}}, {"damask.png", 0, 1, {0}}};

// Each set of designs is rendered twice, by a separate run of the command line tool and by the
// server, and the two JPEG files must be identical. This holds only while both sides use the same
// size, quality and encoder settings, so a change to a default on one side shows up here.
TEST_F(ServeTest, ColourwaysAreTheRequestRunnersJpegByteForByte)
{
    const struct {
        const char* name;
        std::vector<Design> designs;
    } colourways[] = {
        {"the sample request", sampleColourway},
        {"designs swapped between the layers", {{"damask.png", 0, 0, {0, 1}}, {"stripes.tex", 150, 1, {0}}}},
        {"one grid at 300 dpi, the other left as stored", {{"stripes.tex", 300, 0, {1}}}},
        {"a later item replaces an earlier one; grid 9 passed over",
         {{"stripes.tex", 150, 0, {0}}, {"damask.png", 90, 0, {0, 9}}}},
        {"no designs at all", {}},
    };
    auto client = server->client();
    // The job number names the output file, so counting up from 100 gives each case its own file
    // and no case can read the picture of the one before.
    int job = 100;
    for (const auto& colourway : colourways) {
        SCOPED_TRACE(colourway.name);
        const QByteArray expected = requestRunnerJpeg(job++, colourway.designs);
        // Without this stop, a runner that wrote nothing would only show up as a puzzling mismatch
        // further down.
        ASSERT_FALSE(expected.isEmpty());
        const auto res =
            client->Post("/v1/render", renderBody(colourway.designs, 800, 600), "application/json");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "image/jpeg");
        // Compared inside EXPECT_TRUE, so a mismatch does not print the bytes of two whole
        // pictures.
        EXPECT_TRUE(QByteArray::fromStdString(res->body) == expected);
    }
}

// Three render options are checked against the tool's direct form: a PNG at 800 x 600, a JPEG at
// the document's size, and a higher JPEG quality. The first two must match byte for byte; for the
// third, the size of the data and of the picture is enough.
TEST_F(ServeTest, FormatQualityAndSizeFollowTheRequest)
{
    // The direct form writes by the output's suffix at the document's size unless told.
    const QString designs = sample->folder + QStringLiteral("designs/");
    const QStringList direct{QStringLiteral("render"),   sample->folder + QStringLiteral("in/sample.qlw"),
                             QStringLiteral("--design"), designs + QStringLiteral("stripes.tex;150;0;0,1"),
                             QStringLiteral("--design"), designs + QStringLiteral("damask.png;0;1;0")};
    // Both results go beside the sample folder and not into it, so the shared server's documents
    // and designs stay as they were.
    const QString png = sample->root.filePath(QStringLiteral("direct.png"));
    const QString full = sample->root.filePath(QStringLiteral("direct.jpg"));
    ASSERT_EQ(qorva(direct + QStringList{QStringLiteral("-o"), png, QStringLiteral("--size"),
                                         QStringLiteral("800x600")})
                  .code,
              0);
    // With neither --size nor a quality, this run gives the reference for the request below that
    // leaves out width and height.
    ASSERT_EQ(qorva(direct + QStringList{QStringLiteral("-o"), full}).code, 0);

    auto client = server->client();
    // The extra text is pasted into the body after the height, so it has to bring its own leading
    // comma.
    const auto asPng = client->Post(
        "/v1/render", renderBody(sampleColourway, 800, 600, ", \"format\": \"png\""), "application/json");
    ASSERT_TRUE(asPng);
    ASSERT_EQ(asPng->status, 200) << asPng->body;
    EXPECT_EQ(asPng->get_header_value("Content-Type"), "image/png");
    EXPECT_TRUE(QByteArray::fromStdString(asPng->body) == fileBytes(png));

    // No size given: the document's own, as a size of 0 in a request.
    const auto unsized = client->Post("/v1/render",
                                      R"({"document": "sample.qlw", "designs": [)"
                                      R"({"file": "stripes.tex", "dpi": 150, "layer": 0, "grids": [0, 1]},)"
                                      R"({"file": "damask.png", "layer": 1, "grids": [0]}]})",
                                      "application/json");
    ASSERT_TRUE(unsized);
    ASSERT_EQ(unsized->status, 200) << unsized->body;
    // The body leaves out damask's dpi while the direct run gave it as 0, so equal bytes also show
    // that the two mean the same.
    EXPECT_TRUE(QByteArray::fromStdString(unsized->body) == fileBytes(full));

    const auto q75 = client->Post("/v1/render", renderBody(sampleColourway, 800, 600), "application/json");
    const auto q95 = client->Post("/v1/render", renderBody(sampleColourway, 800, 600, ", \"quality\": 95"),
                                  "application/json");
    ASSERT_TRUE(q75 && q95);
    ASSERT_EQ(q95->status, 200) << q95->body;
    // The same picture at quality 95 must take more bytes than at the default, which shows that
    // the value reaches the encoder and is not merely accepted.
    EXPECT_GT(q95->body.size(), q75->body.size());
    const QImage picture = QImage::fromData(QByteArray::fromStdString(q95->body), "JPEG");
    EXPECT_EQ(picture.size(), QSize(800, 600));
}

// The statuses separate the kinds of failure: 400 for a body, name or parameter that is not
// acceptable, 404 for a file or path that is not there, 413 for too large a body, and 422 for an
// existing design that cannot be used as asked, such as one put on layer 5 of a document with two
// layers.
TEST_F(ServeTest, FailuresAnswerTheirStatusWithAJsonReason)
{
    // 70 * 1024 is 71680 bytes, over the limit of 65536. Blanks alone are not JSON either, so the
    // expected 413 shows that the size is judged before the content.
    const std::string big(70 * 1024, ' ');
    const struct {
        const char* name;
        const char* method;
        // The path goes out as written. In ..%2Fin%2Fsample.qlw the slashes stay encoded, so the
        // name arrives as one path segment and is refused for leaving the folder, not as an
        // unknown path.
        std::string path;
        std::string body;
        int status;
        const char* reasonPart;
    } cases[] = {
        {"body that is not JSON", "POST", "/v1/render", "{\"document\": ", 400, "not JSON"},
        {"body that is not an object", "POST", "/v1/render", "[1, 2]", 400, "JSON object"},
        {"size of the wrong type", "POST", "/v1/render", R"({"document": "sample.qlw", "width": "wide"})",
         400, "\"width\""},
        {"negative size", "POST", "/v1/render", R"({"document": "sample.qlw", "height": -1})", 400,
         "\"height\""},
        {"quality past 100", "POST", "/v1/render", R"({"document": "sample.qlw", "quality": 101})", 400,
         "\"quality\""},
        {"unknown format", "POST", "/v1/render", R"({"document": "sample.qlw", "format": "gif"})", 400,
         "\"format\""},
        {"empty grid list", "POST", "/v1/render", renderBody({{"stripes.tex", 0, 0, {}}}, 0, 0), 400,
         "grids"},
        {"';' in a design name", "POST", "/v1/render", renderBody({{"a;b.tex", 0, 0, {0}}}, 0, 0), 400,
         "';'"},
        {"document outside its folder", "POST", "/v1/render", R"({"document": "../in/sample.qlw"})", 400,
         "leaves"},
        {"design outside its folder", "POST", "/v1/render",
         renderBody({{"../designs/stripes.tex", 0, 0, {0}}}, 0, 0), 400, "leaves"},
        {"document that is no .qlw", "POST", "/v1/render", R"({"document": "sample.txt"})", 400, ".qlw"},
        {"no such document", "POST", "/v1/render", R"({"document": "missing.qlw"})", 404, "missing.qlw"},
        {"no such design", "POST", "/v1/render", renderBody({{"missing.tex", 0, 0, {0}}}, 0, 0), 404,
         "missing.tex"},
        {"layer out of range", "POST", "/v1/render", renderBody({{"stripes.tex", 0, 5, {0}}}, 0, 0), 422,
         "stripes.tex"},
        {"design no reader takes", "POST", "/v1/render", renderBody({{"broken.tex", 0, 0, {0}}}, 0, 0), 422,
         "broken.tex"},
        {"body over 64 KiB", "POST", "/v1/render", big, 413, "65536"},
        {"unknown path", "GET", "/v1/nothing", "", 404, "no such path"},
        {"a file the page does not have", "GET", "/no-such-file.js", "", 404, "no such path"},
        {"describing a missing document", "GET", "/v1/documents/missing.qlw", "", 404, "missing.qlw"},
        {"describing outside the folder", "GET", "/v1/documents/..%2Fin%2Fsample.qlw", "", 400, "leaves"},
        {"thumbnail of size 0", "GET", "/v1/designs/stripes.tex/thumbnail?size=0", "", 400, "size"},
        {"thumbnail no reader takes", "GET", "/v1/designs/broken.tex/thumbnail", "", 422, "broken.tex"},
    };
    auto client = server->client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto res = std::string(c.method) == "GET"
                             ? client->Get(c.path.c_str())
                             : client->Post(c.path.c_str(), c.body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        // An answer that is not a JSON object becomes an empty one here, and the check for a
        // non-empty error below then fails.
        const QJsonObject answer = jsonOf(res->body);
        EXPECT_FALSE(answer.value(QStringLiteral("error")).toString().isEmpty()) << res->body;
        EXPECT_TRUE(answer.value(QStringLiteral("reason")).toString().contains(QLatin1String(c.reasonPart)))
            << res->body;
        // A client knows files by their names in the folders, never by the server's paths.
        EXPECT_FALSE(answer.value(QStringLiteral("reason")).toString().contains(sample->folder)) << res->body;
    }
}

// Far more renders arrive at once than two workers and eight queue places can hold. Each must be
// either rendered or turned away at once with 503 and a Retry-After header, and afterwards the
// server must be idle and working as before.
TEST_F(ServeTest, BurstAgainstAFullQueueEndsIn200And503Only)
{
    constexpr int clients = 200;
    // One element per thread, sized beforehand, so the threads write without a lock and never move
    // each other's element. The retry counter is shared by all of them and has to be atomic.
    std::vector<int> statuses(clients, 0);
    std::atomic<int> retryAfterMissing{0};
    // Each render holds its worker a little longer, so that the burst meets a full queue
    // however fast the machine renders.
    const std::string body = renderBody(sampleColourway, 800, 600, ", \"testDelayMs\": 300");
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        // The index is captured by value, because the loop changes i while the threads run; the
        // rest is captured by reference and outlives them through the joins below.
        threads.emplace_back([&, i] {
            auto client = server->client();
            const auto res = client->Post("/v1/render", body, "application/json");
            // -1 stands for no answer at all, such as a dropped connection. It falls outside both
            // counted statuses, so the sum below comes out short of 200.
            statuses[std::size_t(i)] = res ? res->status : -1;
            if (res && res->status == 503 && res->get_header_value("Retry-After").empty())
                ++retryAfterMissing;
        });
    }
    // Reading the statuses is allowed only once every writer has ended.
    for (std::thread& t : threads)
        t.join();
    std::map<int, int> counts;
    for (int status : statuses)
        ++counts[status];
    // Looking up a status that never came adds it with a count of 0, so the sum is right even if
    // one of the two is missing.
    EXPECT_EQ(counts[200] + counts[503], clients) << "other statuses: " << counts.size();
    EXPECT_GE(counts[200], 10); // two workers and a queue of eight are always taken
    EXPECT_GT(counts[503], 0);
    EXPECT_EQ(retryAfterMissing, 0);

    auto client = server->client();
    const auto health = client->Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, "ok");
    const auto again = client->Post("/v1/render", renderBody(sampleColourway, 800, 600), "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    const auto metrics = client->Get("/metrics");
    ASSERT_TRUE(metrics);
    // Every client has its answer by now, so nothing may be left waiting. The newline keeps the 0
    // from matching the start of a longer value.
    EXPECT_NE(metrics->body.find("qorva_queue_depth 0\n"), std::string::npos) << metrics->body;
    EXPECT_NE(metrics->body.find("qorva_requests_total{status=\"503\"}"), std::string::npos);
}

// A worker that dies must cost only the request it was running: that client gets a 500 naming the
// signal, and a new worker takes the place.
TEST_F(ServeTest, CrashingWorkerAnswers500AndTheNextRequestRenders)
{
    auto client = server->client();
    // The field has an effect only because start() sets the test hook variable in the server's
    // environment by default. Signal 6 in the reason is SIGABRT.
    const auto crashed = client->Post(
        "/v1/render", renderBody(sampleColourway, 800, 600, ", \"testCrash\": true"), "application/json");
    ASSERT_TRUE(crashed);
    EXPECT_EQ(crashed->status, 500);
    EXPECT_TRUE(
        jsonOf(crashed->body).value(QStringLiteral("reason")).toString().contains(QLatin1String("signal 6")))
        << crashed->body;
    // Both workers in turn: the replaced one and the other.
    for (int i = 0; i < 3; ++i) {
        const auto res = client->Post("/v1/render", renderBody(sampleColourway, 800, 600), "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
    }
    const auto metrics = client->Get("/metrics");
    ASSERT_TRUE(metrics);
    // Only the value 0 is ruled out, as the shared server may have replaced workers in other tests
    // too.
    EXPECT_EQ(metrics->body.find("qorva_worker_restarts_total 0\n"), std::string::npos);
}

// Checks what a client needs to build a render request: the file names, the size and layers of a
// document, the index of each grid, and a small picture of a design.
TEST_F(ServeTest, ListingsAndDescriptionsForAClient)
{
    auto client = server->client();
    const auto documents = client->Get("/v1/documents");
    ASSERT_TRUE(documents);
    EXPECT_EQ(jsonOf(documents->body).value(QStringLiteral("documents")).toArray(),
              QJsonArray{QStringLiteral("sample.qlw")});

    const auto designs = client->Get("/v1/designs");
    ASSERT_TRUE(designs);
    // Comparing arrays also fixes their order, here alphabetical. broken.tex is listed although no
    // reader takes it, so a listed design can still fail to render. The outer parentheses keep the
    // macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(jsonOf(designs->body).value(QStringLiteral("designs")).toArray(),
              (QJsonArray{QStringLiteral("broken.tex"), QStringLiteral("damask.png"),
                          QStringLiteral("stripes.tex")}));

    const auto described = client->Get("/v1/documents/sample.qlw");
    ASSERT_TRUE(described);
    ASSERT_EQ(described->status, 200) << described->body;
    const QJsonObject document = jsonOf(described->body);
    EXPECT_EQ(document.value(QStringLiteral("width")).toInt(), 1200);
    EXPECT_EQ(document.value(QStringLiteral("height")).toInt(), 900);
    const QJsonArray layers = document.value(QStringLiteral("layers")).toArray();
    // Fatal, because the lines below index into the array; the count of grids is guarded in the
    // same way.
    ASSERT_EQ(layers.size(), 2);
    const QJsonObject first = layers[0].toObject();
    EXPECT_EQ(first.value(QStringLiteral("index")).toInt(), 0);
    EXPECT_FALSE(first.value(QStringLiteral("name")).toString().isEmpty());
    EXPECT_TRUE(first.value(QStringLiteral("visible")).toBool());
    const QJsonArray grids = first.value(QStringLiteral("grids")).toArray();
    ASSERT_EQ(grids.size(), 2);
    EXPECT_EQ(grids[1].toObject().value(QStringLiteral("index")).toInt(), 1);
    EXPECT_TRUE(grids[1].toObject().value(QStringLiteral("hasDesign")).toBool());

    const auto thumbnail = client->Get("/v1/designs/damask.png/thumbnail?size=48");
    ASSERT_TRUE(thumbnail);
    ASSERT_EQ(thumbnail->status, 200) << thumbnail->body;
    EXPECT_EQ(thumbnail->get_header_value("Content-Type"), "image/png");
    const QImage picture = QImage::fromData(QByteArray::fromStdString(thumbnail->body), "PNG");
    // The requested size is that of the longer side, so the check holds whatever the shape of the
    // design.
    EXPECT_EQ(std::max(picture.width(), picture.height()), 48);
}

// Makes one description and three renders of the same request, then looks for their traces in the
// metrics text and in the log on standard error.
TEST_F(ServeTest, MetricsAndOneAccessLogLinePerRequest)
{
    auto client = server->client();
    ASSERT_TRUE(client->Get("/v1/documents/sample.qlw"));
    // The cache keeps only files older than its trust age; then the worker that rendered
    // last (the next task's) has the document and designs of the request.
    QThread::msleep(2500);
    for (int i = 0; i < 3; ++i) {
        const auto res = client->Post("/v1/render", renderBody(sampleColourway, 800, 600), "application/json");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
    }
    const auto metrics = client->Get("/metrics");
    ASSERT_TRUE(metrics);
    // rfind with position 0 matches only at the start, so the header may go on with a version or
    // charset.
    EXPECT_EQ(metrics->get_header_value("Content-Type").rfind("text/plain", 0), 0u);
    for (const char* expected :
         {"# TYPE qorva_requests_total counter", "qorva_requests_total{status=\"200\"} ",
          "# TYPE qorva_request_duration_seconds histogram",
          "qorva_request_duration_seconds_bucket{le=\"+Inf\"} ", "qorva_request_duration_seconds_count ",
          "qorva_queue_depth ", "qorva_cache_hits_total "})
        EXPECT_NE(metrics->body.find(expected), std::string::npos) << expected;
    EXPECT_EQ(metrics->body.find("qorva_cache_hits_total 0\n"), std::string::npos);

    bool described = false;
    bool renderedFromCache = false;
    // The log belongs to the shared server, so lines from tests that ran earlier are held to the
    // same format.
    QList<QByteArray> lines = server->errors().split('\n');
    lines.removeLast(); // what follows the last newline: nothing, or a line still being written
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        // Every line is an access log entry: the toolkit's messages are dropped without --verbose.
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        ASSERT_FALSE(entry.isEmpty()) << line.toStdString();
        for (const char* key : {"time", "method", "path", "status", "durationMs", "document", "cacheHit"})
            EXPECT_TRUE(entry.contains(QLatin1String(key))) << key;
        // One render marked as a cache hit is enough; the first of the three may still have had to
        // load its files.
        if (entry.value(QStringLiteral("path")).toString() == QLatin1String("/v1/render") &&
            entry.value(QStringLiteral("cacheHit")).toBool())
            renderedFromCache = true;
        if (entry.value(QStringLiteral("path")).toString() == QLatin1String("/v1/documents/sample.qlw") &&
            entry.value(QStringLiteral("status")).toInt() == 200) {
            described = true;
            EXPECT_EQ(entry.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
            EXPECT_EQ(entry.value(QStringLiteral("document")).toString(), QStringLiteral("sample.qlw"));
            EXPECT_GT(entry.value(QStringLiteral("durationMs")).toDouble(), 0.0);
        }
    }
    EXPECT_TRUE(described);
    EXPECT_TRUE(renderedFromCache);
}

// Servers of their own: a short timeout, a token, a stop in the middle of a render.
class ServeAloneTest : public ::testing::Test {
protected:
    // Each test gets a sample folder of its own, so it can change the settings file without
    // touching another test's server.
    void SetUp() override { ASSERT_TRUE(sample.ready); }
    SampleFolder sample;
};

// With a single worker, the request after the timeout can only succeed if the killed worker was
// really replaced.
TEST_F(ServeAloneTest, RenderPastTheTimeoutAnswers504AndTheWorkerIsReplaced)
{
    ServeProcess server;
    ASSERT_TRUE(server.start({QStringLiteral("--settings"), sample.settings(), QStringLiteral("--workers"),
                              QStringLiteral("1"), QStringLiteral("--timeout"), QStringLiteral("1"),
                              QStringLiteral("--quiet")}))
        << server.errors().toStdString();
    auto client = server.client();
    // The delay of 20 seconds is far past the limit of 1 second, yet well inside the client's read
    // timeout of 120, so the 504 comes from the server and not from the client giving up.
    const auto slow = client->Post(
        "/v1/render", renderBody(sampleColourway, 800, 600, ", \"testDelayMs\": 20000"), "application/json");
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->status, 504);
    EXPECT_FALSE(jsonOf(slow->body).value(QStringLiteral("reason")).toString().isEmpty());
    // The killed worker's place is taken: a quick task runs on the new one.
    const auto thumbnail = client->Get("/v1/designs/stripes.tex/thumbnail");
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->status, 200) << thumbnail->body;
    // The log is read only after the process has ended, so no late line can be missed. An earlier
    // killed worker must not spoil the exit code.
    EXPECT_EQ(server.stop(), 0);
    EXPECT_FALSE(server.errors().contains("\"method\"")) << "--quiet still logged requests";
}

TEST_F(ServeAloneTest, TokenIsWantedOnTheApiButNotOnTheHealthProbe)
{
    // Appended before the server starts, so the token is in the settings when they are read and
    // the sample's own entries stay in place.
    QFile ini(sample.settings());
    ASSERT_TRUE(ini.open(QIODevice::Append));
    ini.write("[Server]\nToken=s3cret\n");
    ini.close();
    ServeProcess server;
    ASSERT_TRUE(server.start(
        {QStringLiteral("--settings"), sample.settings(), QStringLiteral("--workers"), QStringLiteral("1")}))
        << server.errors().toStdString();
    auto client = server.client();
    // The wrong token differs from the right one in its last character only, so a comparison of
    // just the beginning would be caught. The bare token shows that the Bearer scheme is required
    // as well.
    const struct {
        const char* name;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"no token", {}, 401},
        {"wrong token", {{"Authorization", "Bearer s3crex"}}, 401},
        {"token without the scheme", {{"Authorization", "s3cret"}}, 401},
        {"right token", {{"Authorization", "Bearer s3cret"}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* path : {"/v1/designs", "/metrics"}) {
            const auto res = client->Get(path, c.headers);
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, c.status) << path;
            if (c.status == 401) {
                EXPECT_FALSE(jsonOf(res->body).value(QStringLiteral("reason")).toString().isEmpty());
                // A 401 has to name the scheme that the client should use.
                EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Bearer");
            }
        }
    }
    // Sent without the header, to show that the POST route is guarded like the two GET paths
    // above.
    const auto render = client->Post("/v1/render", renderBody(sampleColourway, 800, 600), "application/json");
    ASSERT_TRUE(render);
    EXPECT_EQ(render->status, 401);
    const auto health = client->Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

// For each signal, a render is under way when the stop arrives. Its client must still get the
// finished picture, the process must exit with 0, and new connections must then be refused.
TEST_F(ServeAloneTest, StopSignalLetsTheRunningRenderFinishAndExitsZero)
{
    // Each round starts its own server, since the one before has ended.
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        ServeProcess server;
        ASSERT_TRUE(server.start({QStringLiteral("--settings"), sample.settings(),
                                  QStringLiteral("--workers"), QStringLiteral("1")}))
            << server.errors().toStdString();
        int status = 0;
        std::string contentType;
        // The thread writes status and contentType by reference, so they may be read only after
        // the join. It uses a client of its own, leaving the main thread free to watch the
        // metrics.
        std::thread render([&] {
            auto client = server.client();
            const auto res =
                client->Post("/v1/render", renderBody(sampleColourway, 800, 600, ", \"testDelayMs\": 1500"),
                             "application/json");
            status = res ? res->status : -1;
            contentType = res ? res->get_header_value("Content-Type") : "";
        });
        // The stop comes once the render is on its worker.
        auto watcher = server.client();
        // Polls up to 500 times with 10 ms between tries. A signal sent before the render had
        // started would test an idle server instead.
        bool busy = false;
        for (int i = 0; i < 500 && !busy; ++i) {
            const auto metrics = watcher->Get("/metrics");
            busy = metrics && metrics->body.find("qorva_workers_busy 1\n") != std::string::npos;
            if (!busy)
                QThread::msleep(10);
        }
        // Not fatal on purpose: returning here with the thread still joinable would end the whole
        // test program through std::terminate.
        EXPECT_TRUE(busy);
        // Returns once the process has ended, or -1 if it crashed or is still running after 60
        // seconds, so the 1.5 second render has ample time to finish.
        EXPECT_EQ(server.stop(signal), 0);
        render.join();
        EXPECT_EQ(status, 200);
        EXPECT_EQ(contentType, "image/jpeg");
        auto late = server.client();
        EXPECT_FALSE(late->Get("/healthz")) << "still accepting after the stop";
    }
}

} // namespace
