/*
 * Checks that ownForOverwrite gives a QImage pixels that no other holder sees: a shared picture
 * gets a new buffer with the same format and metadata, a picture of its own keeps its buffer, and
 * a null one stays null.
 */
#include <gtest/gtest.h>

#include <QColorSpace>
#include <QImage>

#include "render/unshared_picture.h"

TEST(UnsharedPicture, SharedPicturesAreReplacedByOnesOfTheSameKindAndOwnOnesKept)
{
    struct Case {
        const char* name;
        QImage::Format format;
    };
    for (const Case& c : {Case{"colour", QImage::Format_ARGB32}, Case{"mask", QImage::Format_Mono},
                          Case{"palette", QImage::Format_Indexed8}}) {
        SCOPED_TRACE(c.name);
        QImage picture(13, 7, c.format);
        // Only the mask and the palette picture take a colour table. For them fill(1) below writes
        // index 1, while for the 32-bit picture it writes the raw pixel value 1.
        if (picture.depth() <= 8)
            picture.setColorTable({qRgb(10, 20, 30), qRgb(200, 100, 50)});
        picture.fill(1);
        picture.setDotsPerMeterX(1234);
        picture.setDotsPerMeterY(4321);
        picture.setOffset(QPoint(5, -6));
        picture.setDevicePixelRatio(2.0);
        picture.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
        picture.setText(QStringLiteral("a"), QStringLiteral("1"));
        picture.setText(QStringLiteral("b"), QStringLiteral("2"));

        QImage own = picture.copy();
        const uchar* ownBits = own.constBits();
        ownForOverwrite(own);
        EXPECT_EQ(own.constBits(), ownBits) << "a picture of its own is written in place";

        const QImage before = picture.copy();
        // Plain assignment shares the buffer, unlike copy() above, which duplicates it.
        QImage shared = picture;
        ownForOverwrite(shared);
        // Compared before the fill, because QImage::fill detaches a shared picture by itself and
        // would hide a buffer that had not been replaced.
        EXPECT_NE(shared.constBits(), picture.constBits());
        shared.fill(0);
        EXPECT_EQ(picture, before) << "the other holder keeps its pixels";
        EXPECT_EQ(shared.size(), picture.size());
        EXPECT_EQ(shared.format(), picture.format());
        EXPECT_EQ(shared.colorTable(), picture.colorTable());
        EXPECT_EQ(shared.dotsPerMeterX(), 1234);
        EXPECT_EQ(shared.dotsPerMeterY(), 4321);
        EXPECT_EQ(shared.offset(), QPoint(5, -6));
        EXPECT_EQ(shared.devicePixelRatio(), 2.0);
        EXPECT_EQ(shared.colorSpace(), picture.colorSpace());
        EXPECT_EQ(shared.textKeys(), picture.textKeys());
        EXPECT_EQ(shared.text(QStringLiteral("b")), QStringLiteral("2"));
    }
    QImage none;
    ownForOverwrite(none);
    EXPECT_TRUE(none.isNull());
}
