// qorva make-document and inspect of a mapping document, driven as a user would.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct CliResult {
    int exitCode;
    QByteArray out, err;
};

// Runs the tool for at most 60 seconds; a run that takes longer fails the calling test but still
// returns a result.
CliResult qorvaCli(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(QORVA_CLI_BIN), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

} // namespace

// Makes one 40x30 document and inspects it twice, first as a text summary, then as JSON with the
// images written to a folder.
TEST(DocumentTools, MakeAndInspectADocument)
{
    QTemporaryDir dir;
    const QString qlw = dir.filePath(QStringLiteral("sample.qlw"));
    ASSERT_EQ(qorvaCli({"make-document", "--size", "40x30", qlw}).exitCode, 0);

    const CliResult summary = qorvaCli({"inspect", qlw});
    ASSERT_EQ(summary.exitCode, 0) << summary.err.toStdString();
    EXPECT_TRUE(summary.out.contains("document: 40 x 30, file version 250, document version 300"));
    EXPECT_TRUE(summary.out.contains("layer 1 \"Sleeve\""));

    // The test does not create this folder; inspect has to do so before it writes the images
    // checked at the end.
    const QString images = dir.filePath(QStringLiteral("images"));
    const CliResult json = qorvaCli({"inspect", qlw, "--json", "--images", images});
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    const QJsonObject doc = QJsonDocument::fromJson(json.out).object();
    EXPECT_EQ(doc["header"].toObject()["version"].toInt(), 250);
    EXPECT_EQ(doc["palette"].toObject()["entries"].toArray().size(), 256);
    EXPECT_EQ(doc["width"].toInt(), 40);
    const QJsonArray layers = doc["layers"].toArray();
    // Layers are indexed from here on, so a wrong count ends the test before the lookups.
    ASSERT_EQ(layers.size(), 2);
    const QJsonObject grid = layers[0].toObject()["grids"].toArray()[0].toObject();
    EXPECT_EQ(grid["nodes"].toArray().size(), 9);
    EXPECT_EQ(grid["nodes"].toArray()[0].toArray().size(), 5);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(grid["pointTriples"].toArray()[0].toObject()["apex"].toArray(), (QJsonArray{1, 1}));
    // Eight digits put alpha first: ff is opaque, followed by red c8, green 28 and blue 28.
    EXPECT_EQ(layers[1].toObject()["grids"].toArray()[0].toObject()["solidColor"].toString(), "#ffc82828");
    const QJsonObject vector = doc["vector"].toObject();
    EXPECT_TRUE(vector["readResult"].toBool());
    EXPECT_EQ(vector["objects"].toArray().size(), 5);
    EXPECT_EQ(vector["objects"].toArray()[0].toObject()["fillColor"].toString(), "#ffe6b428");

    // The photo's hash runs over its rows as they lie in memory; the PNG holds the same pixels.
    const QJsonObject photo = doc["photo"].toObject();
    EXPECT_EQ(photo["width"].toInt(), 40);
    // SHA-256 gives 32 bytes, printed as 64 hex digits. The length is checked here, not the value.
    EXPECT_EQ(photo["sha256"].toString().size(), 64);
    const QImage png(images + QStringLiteral("/photo.png"));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), QSize(40, 30));
    EXPECT_TRUE(QFile::exists(images + QStringLiteral("/layer1-retouchMask.png")));
    EXPECT_TRUE(QFile::exists(images + QStringLiteral("/modelMask.png")));
}

TEST(DocumentTools, ADocumentThatDoesNotReadPrintsItsResultCode)
{
    QTemporaryDir dir;
    const QString qlw = dir.filePath(QStringLiteral("sample.qlw"));
    ASSERT_EQ(qorvaCli({"make-document", "--size", "16x16", qlw}).exitCode, 0);
    QFile file(qlw);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Starts from a document the tool wrote itself and forces its length to 20000 bytes, so the
    // file still begins like a proper one and fails later in the reading.
    ASSERT_TRUE(file.resize(20000));
    // Closed before the run, so that the tool opens the file at its new length.
    file.close();
    const CliResult run = qorvaCli({"inspect", qlw, "--json"});
    // Any code but 0 will do here; the result code in the message is what has to match exactly.
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains("0x10000104")) << run.err.toStdString();
}
