// qorva make-design, inspect and convert, driven as a user would.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct CliRun {
    int exitCode;
    QByteArray out, err;
};

// Runs the tool to its end, within 60 seconds, and returns what it printed. A run that takes
// longer is recorded as a failure of the calling test, which still goes on with the returned
// values.
CliRun qorva(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(QORVA_CLI_BIN), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

} // namespace

// Follows one design through the three tools: make-design writes it, inspect must report the size
// and colours that were asked for, and convert must give the same pixels in the lossless formats.
TEST(DesignTools, MakeInspectAndConvert)
{
    QTemporaryDir dir;
    const QString tex = dir.filePath(QStringLiteral("check.tex"));
    ASSERT_EQ(qorva({"make-design", "--kind", "check", "--size", "70x30", "--colours", "3", tex}).exitCode,
              0);

    const CliRun json = qorva({"inspect", tex, "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    // Text that is not valid JSON gives an empty object here, and the lookups below then fail on
    // default values such as 0 and "".
    const QJsonObject doc = QJsonDocument::fromJson(json.out).object();
    const QJsonObject header = doc["header"].toObject();
    EXPECT_EQ(header["magic"].toString(), "PT");
    EXPECT_EQ(header["version"].toInt(), 303);
    EXPECT_EQ(header["width"].toInt(), 70);
    EXPECT_EQ(header["height"].toInt(), 30);
    EXPECT_EQ(header["bitsPerPixel"].toInt(), 8);
    EXPECT_EQ(header["packMode"].toInt(), 2);
    const QJsonObject palette = doc["palette"].toObject();
    EXPECT_EQ(palette["colourCount"].toInt(), 3);
    EXPECT_EQ(palette["currentIndex"].toInt(), 1);
    const QJsonArray entries = palette["entries"].toArray();
    // The palette is printed in full, 256 entries, although the design uses 3 colours. The ASSERT
    // guards the access to entry 255 below.
    ASSERT_EQ(entries.size(), 256);
    const QJsonObject white = entries[255].toObject();
    EXPECT_EQ(white["rgb"].toString(), "#ffffff");
    // A missing key reads as undefined, for which isNull() is false, so the key has to be there
    // with an explicit null.
    EXPECT_TRUE(white["textA"].isNull());
    EXPECT_TRUE(white["extensions"].isArray());
    for (const char* key : {"colorMode", "infor", "page", "number", "reserved", "code", "extend", "base",
                            "value1", "value2", "value3", "value4", "textB"})
        EXPECT_TRUE(white.contains(QLatin1String(key))) << key;
    const QJsonObject picture = doc["picture"].toObject();
    EXPECT_EQ(picture["width"].toInt(), 70);
    EXPECT_EQ(picture["format"].toString(), "indexed8");

    const CliRun summary = qorva({"inspect", tex});
    ASSERT_EQ(summary.exitCode, 0);
    EXPECT_TRUE(summary.out.contains("version 303")) << summary.out.toStdString();
    EXPECT_TRUE(summary.out.contains("3 used")) << summary.out.toStdString();

    // Every output format holds the design's pixels (JPEG only roughly).
    const QString png = dir.filePath(QStringLiteral("check.png"));
    ASSERT_EQ(qorva({"convert", tex, png}).exitCode, 0);
    // The PNG serves as the reference for the other formats; the design's own pixels are not read
    // directly.
    const QImage reference(png);
    ASSERT_EQ(reference.size(), QSize(70, 30));
    const QString colour0 = entries[0].toObject()["rgb"].toString();
    EXPECT_TRUE(QColor(colour0).isValid());
    for (const char* suffix : {"ppm", "bmp", "jpg"}) {
        const QString out = dir.filePath(QStringLiteral("check.") + QLatin1String(suffix));
        ASSERT_EQ(qorva({"convert", tex, out}).exitCode, 0) << suffix;
        const QImage back(out);
        ASSERT_EQ(back.size(), reference.size()) << suffix;
        if (QLatin1String(suffix) == QLatin1String("jpg"))
            continue; // lossy: the size is all that must match
        // pixel() gives an ARGB value whatever format an image was loaded in, so files with
        // different pixel layouts compare directly. ASSERT stops at the first difference instead
        // of reporting up to 70 x 30 = 2100 of them.
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 70; ++x)
                ASSERT_EQ(back.pixel(x, y), reference.pixel(x, y)) << suffix;
        }
    }
}

// Separates two exit codes: 1 when a file cannot be read, 2 when the command line itself is wrong.
TEST(DesignTools, FailuresSayWhatFailed)
{
    QTemporaryDir dir;
    const QString newer = dir.filePath(QStringLiteral("newer.tex"));
    {
        QFile f(newer);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // After "PT" come 0x30 and 0x01, low byte first 0x0130 = 304, one more than the version
        // 303 that make-design writes. The zeros bring the file to 64 bytes.
        f.write("PT\x30\x01", 4);
        // The end of this block closes the file and flushes it, so the tool sees the full content
        // when it opens it.
        f.write(QByteArray(60, '\0'));
    }
    const CliRun inspect = qorva({"inspect", newer});
    EXPECT_EQ(inspect.exitCode, 1);
    EXPECT_TRUE(inspect.err.contains("0x10000104")) << inspect.err.toStdString();
    const CliRun convert = qorva({"convert", newer, dir.filePath(QStringLiteral("out.png"))});
    EXPECT_EQ(convert.exitCode, 1);
    EXPECT_TRUE(convert.err.contains("0x10000104")) << convert.err.toStdString();
    // A failed conversion must not leave an output file that looks like a result.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("out.png"))));

    EXPECT_EQ(
        qorva({"convert", dir.filePath(QStringLiteral("missing.png")), dir.filePath(QStringLiteral("o.png"))})
            .exitCode,
        1);
    // The input is the unreadable file again, yet the code is 2 and not 1: the unsupported output
    // suffix takes precedence over the input's failure.
    EXPECT_EQ(qorva({"convert", newer, dir.filePath(QStringLiteral("o.gif"))}).exitCode, 2);
    EXPECT_EQ(qorva({"inspect"}).exitCode, 2);
    EXPECT_EQ(qorva({"make-design", "--kind", "satin", dir.filePath(QStringLiteral("x.tex"))}).exitCode, 2);
    EXPECT_EQ(qorva({"make-design", "--colours", "1", dir.filePath(QStringLiteral("x.tex"))}).exitCode, 2);
}
