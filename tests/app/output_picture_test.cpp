// Output pictures appear whole or not at all: a failed write leaves an earlier file exactly
// as it was and no temporary file behind.
#include "app/output_picture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A file that cannot be opened reads as empty, which differs from "earlier" and so still fails the
// comparison.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(OutputPicture, FailedWritesLeaveTheEarlierFileAsItWas)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage picture(40, 30, QImage::Format_ARGB32);
    picture.fill(qRgb(10, 200, 30));
    struct Case {
        const char* name;
        QImage image;
        const char* file;
    };
    // The first row fails through its picture. The other three carry a good picture, so their
    // failure comes from the path alone.
    const Case cases[] = {
        {"null image", QImage(), "a.jpg"},
        {"suffix names no format", picture, "a.xyz"},
        {"no suffix", picture, "a"},
        {"folder missing", picture, "gone/a.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.file));
        QFile earlier(path);
        // The folder "gone" is never made, so no earlier file can be put there and there is none
        // to compare afterwards.
        if (!path.contains(QLatin1String("gone"))) {
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier");
            earlier.close();
        }
        EXPECT_FALSE(writePictureWhole(c.image, path));
        if (!path.contains(QLatin1String("gone"))) {
            EXPECT_EQ(contents(path), QByteArray("earlier"));
        }
    }
    // Hidden files are listed too, so a leftover temporary file with a leading dot would show. The
    // three names are the earlier files of the first three cases, in the order entryList sorts
    // them.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"a", "a.jpg", "a.xyz"}));
}

TEST(OutputPicture, WriteReplacesTheFileInTheFormatOfItsSuffix)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage picture(40, 30, QImage::Format_ARGB32);
    picture.fill(qRgb(10, 200, 30));
    // The last name checks that an upper-case suffix still chooses the format.
    for (const char* name : {"out.jpg", "out.png", "out.ppm", "OUT.JPEG"}) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier");
        earlier.close();
        ASSERT_TRUE(writePictureWhole(picture, path)) << name;
        QImageReader reader(path);
        EXPECT_EQ(reader.size(), QSize(40, 30)) << name;
        // Qt names the format "jpeg", so out.jpg goes from "jpg" to "jpeg", while OUT.JPEG becomes
        // "jpeg" by lower-casing and is left alone by the replacement.
        EXPECT_EQ(reader.format(), QFileInfo(path).suffix().toLower().replace("jpg", "jpeg").toLatin1())
            << name;
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

} // namespace
