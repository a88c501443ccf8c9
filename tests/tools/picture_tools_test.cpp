// qorva inspect on pictures that are neither designs nor documents, and the library's own
// warnings, which only --verbose shows.
#include "cli_run.h"

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each pixel is computed from its coordinates, so the picture is the same on every run and is not
// one flat colour. At x = 29, y = 19 the products are 203, 247 and 551, which give the channels
// 203, 247 and 39.
QImage pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x * y) % 256));
    // Qt stores whole dots per metre: 5906 * 0.0254 is 150.01, which inspect has to print as 150.
    image.setDotsPerMeterX(5906); // 150 dpi
    image.setDotsPerMeterY(5906);
    return image;
}

TEST(PictureTools, InspectTellsWhatTheLoaderSees)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = dir.filePath(QStringLiteral("photo.png"));
    ASSERT_TRUE(pattern(30, 20).save(png));
    const QString tif = dir.filePath(QStringLiteral("photo.tif")); // "tif" is the library's route
    // save() returns false if Qt has no TIFF writer, so such an installation stops the test here
    // and not at inspect.
    ASSERT_TRUE(pattern(30, 20).save(tif, "tiff"));

    const CliOutcome text = runQorva({QStringLiteral("inspect"), png});
    ASSERT_EQ(text.code, 0) << text.err.toStdString();
    // The newline at the end of the first four pins the whole value: "frames:     1\n" matches
    // neither 10 frames nor a count with a remark after it.
    for (const char* line :
         {"route:      toolkit reader\n", "format:     png\n", "size:       30 x 20\n", "frames:     1\n",
          "resolution: 150 x 150 dpi (a design item with resolution 0 takes 150)"})
        EXPECT_TRUE(text.out.contains(line)) << line << "\n" << text.out.toStdString();

    struct Case {
        QString path;
        const char* route;
        int width, height, frames;
    };
    const Case cases[] = {
        {png, "toolkit", 30, 20, 1},
        {tif, "library", 30, 20, 1},
        {QStringLiteral(QORVA_TEST_DATA "/tools/two-frames.gif"), "toolkit", 1, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const CliOutcome run = runQorva({QStringLiteral("inspect"), QStringLiteral("--json"), c.path});
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        // Output that is not JSON parses to an empty object. The lookups below then give "", 0 or
        // a non-object, none of which a case expects, so bad output fails the checks without a
        // crash.
        const QJsonObject json = QJsonDocument::fromJson(run.out).object();
        EXPECT_EQ(json["route"].toString(), QLatin1String(c.route));
        EXPECT_EQ(json["width"].toInt(), c.width);
        EXPECT_EQ(json["height"].toInt(), c.height);
        EXPECT_EQ(json["frames"].toInt(), c.frames);
        EXPECT_FALSE(json["format"].toString().isEmpty());
        EXPECT_TRUE(json["loaded"].isObject());
        EXPECT_TRUE(json["resolution"].isObject());
    }
    const CliOutcome gif =
        runQorva({QStringLiteral("inspect"), QStringLiteral(QORVA_TEST_DATA "/tools/two-frames.gif")});
    EXPECT_TRUE(gif.out.contains("frames:     2 (the first is used)")) << gif.out.toStdString();

    // A picture cut short: what the header said, and the reader's reason.
    QFile whole(png);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    // A PNG starts with its signature and the header chunk that holds the size, so the first half
    // still says 30 x 20 while the rest of the file is gone.
    const QByteArray head = whole.read(whole.size() / 2);
    const QString cut = dir.filePath(QStringLiteral("cut.png"));
    QFile out(cut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(head);
    // Closing flushes the buffered bytes, so the child process finds the full half on disk.
    out.close();
    const CliOutcome broken = runQorva({QStringLiteral("inspect"), cut});
    // An unreadable picture exits with 1, a wrong use of the options with 2 as below. What the
    // header gave still goes to standard output, and the reason goes to standard error.
    EXPECT_EQ(broken.code, 1);
    EXPECT_TRUE(broken.out.contains("size:       30 x 20\n")) << broken.out.toStdString();
    EXPECT_TRUE(broken.err.contains("cannot be read by the toolkit reader")) << broken.err.toStdString();

    // The document's own options say what they take.
    const CliOutcome overlay = runQorva(
        {QStringLiteral("inspect"), png, QStringLiteral("--overlay"), dir.filePath(QStringLiteral("o.png"))});
    EXPECT_EQ(overlay.code, 2);
    EXPECT_TRUE(overlay.err.contains("--images and --overlay take a mapping document"))
        << overlay.err.toStdString();
}

TEST(PictureTools, LibraryWarningsShowOnlyWithVerbose)
{
    // A text chunk with a wrong checksum: libpng warns, drops the chunk and reads the picture.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = dir.filePath(QStringLiteral("out.png"));
    const QString damaged = QStringLiteral(QORVA_TEST_DATA "/tools/text-chunk-bad-crc.png");
    // Both runs convert to the same path, so the verbose one also has to succeed when the target
    // is already there.
    const CliOutcome quiet = runQorva({QStringLiteral("convert"), damaged, png});
    EXPECT_EQ(quiet.code, 0) << quiet.err.toStdString();
    EXPECT_TRUE(quiet.err.isEmpty()) << quiet.err.toStdString();
    const CliOutcome verbose =
        runQorva({QStringLiteral("convert"), QStringLiteral("--verbose"), damaged, png});
    EXPECT_EQ(verbose.code, 0);
    EXPECT_TRUE(verbose.err.contains("qorva: warning: libpng warning: tEXt: CRC error"))
        << verbose.err.toStdString();
}

} // namespace
