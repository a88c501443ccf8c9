// A read on a team of threads leaves the pictures' inflates to the team while it parses on:
// damaged files must fail with the code, reason and read info of a read on one thread, which
// stops at the first damage in file order, and whole files must give the same pictures.
#include <gtest/gtest.h>

#include <omp.h>

#include <QBuffer>

#include "document/document.h"
#include "document/document_reader.h"
#include "input/palette.h"
#include "tests/fixtures/qlw_fixture.h"

namespace {

// Nine pixels need two bytes in a one-bit row, so the masks cross a byte boundary; padding brings
// the row to 4 bytes.
constexpr int width = 9;
constexpr int height = 300; // five runs of rows per mask on a team of four

// Holds what one read gave, so that two reads can be compared after their documents are gone.
// Pictures the document lacks stay null.
struct Outcome {
    int code = 0;
    QString reason;
    DocumentReadInfo info;
    QImage photo, canvas, modelMask, retouchImage, retouchMask, retouchedPhoto;
};

// Reads the bytes with the given number of OpenMP threads and then restores the earlier setting,
// so one read cannot change the team of the next. Pictures are taken over whatever the result
// code, so callers check the code before they rely on them.
Outcome readOn(int threads, const QByteArray& bytes, StoredCanvas canvas = StoredCanvas::inflate)
{
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    Outcome out;
    TN3D doc;
    Palette palette;
    auto buf = openBuffer(bytes);
    ByteReader in(buf.get());
    std::uint8_t header[32];
    out.code = readDocument(in, doc, palette, header, &out.reason, &out.info, canvas);
    omp_set_num_threads(before);
    out.photo = doc.photo;
    out.canvas = doc.canvas;
    out.modelMask = doc.modelMask;
    // The documents built here have one layer or none, so the first is enough.
    if (!doc.layers.empty()) {
        out.retouchImage = doc.layers[0]->retouchImage;
        out.retouchMask = doc.layers[0]->retouchMask;
    }
    if (doc.retouchedPhoto)
        out.retouchedPhoto = *doc.retouchedPhoto;
    return out;
}

// Compares the code, reason and read info but no pictures. It also serves for damage that goes
// unnoticed, where both reads must report success.
void expectSameFailure(const Outcome& one, const Outcome& team)
{
    EXPECT_EQ(team.code, one.code);
    EXPECT_EQ(team.reason, one.reason);
    EXPECT_EQ(team.info.documentVersion, one.info.documentVersion);
    EXPECT_EQ(team.info.sectionVersion, one.info.sectionVersion);
    EXPECT_EQ(team.info.vectorStart, one.info.vectorStart);
}

// The colour depends on both coordinates, so a shifted, swapped or mirrored row shows. Values
// beyond a byte wrap: in the wide picture x = 300 gives red 2100, stored as 52, and alpha -45,
// stored as 211.
QImage photoPicture(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(x * 7, y, x ^ y, 255 - x));
    return image;
}

// Sets two pixels of every five along a row. Raising phase by one moves the pattern up a row, so
// masks of different phase can be told apart. Bits fill from the high end: x = 9 is bit 0x40 of
// byte 1.
QImage maskPicture(int w, int h, int phase)
{
    QImage mask = filledImage(w, h, QImage::Format_Mono, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x * 3 + y + phase) % 5 < 2)
                mask.scanLine(y)[x / 8] |= uchar(0x80 >> (x % 8));
    return mask;
}

// A whole-picture block of 32-bit ARGB whose stream is cut short.
void damagedWhole(QlwBytes& b, int w, int h)
{
    QByteArray pixels(w * h * 4, '\x5A');
    QByteArray packed = qCompress(pixels);
    // The length written below is that of the shortened stream, so the field itself fits and the
    // reader can go on to the next block. The damage comes to light when the stream is inflated.
    packed.chop(packed.size() / 2);
    b.i32(w).i32(h).i32(QImage::Format_ARGB32).i32(packed.size()).raw(packed);
}

// A one-bit row block whose rows listed in shortRows inflate short; at cutRow the field's
// length runs past the file.
void maskRows(QlwBytes& b, int w, int h, std::initializer_list<int> shortRows, int cutRow = -1)
{
    // Rows are padded to whole 32-bit words: for width 9, (9 + 31) / 32 * 4 is 4 bytes.
    const int rowBytes = (w + 31) / 32 * 4;
    b.i32(w).i32(h).i32(QImage::Format_Mono).i32(rowBytes);
    for (int y = 0; y < h; ++y) {
        if (y == cutRow) {
            // Writing ends here, so later rows are not in the file. With row 200 listed as short
            // and the cut at row 150, the cut is the damage that must be reported.
            b.i32(1 << 30);
            return;
        }
        // A short row is a sound stream that holds one byte too few, 3 instead of 4 at width 9, so
        // it is the length check and not the inflate that must catch it.
        const bool isShort = std::find(shortRows.begin(), shortRows.end(), y) != shortRows.end();
        const QByteArray row = qCompress(QByteArray(isShort ? rowBytes - 1 : rowBytes, char(y)));
        b.i32(row.size()).raw(row);
    }
}

using Writes = std::function<void(QlwBytes&)>;

// Writes a sound canvas, the photo mirrored left to right so that the two cannot be confused, and
// then the given photo block. The closure captures by value because it runs after this function
// has returned.
Writes images(const Writes& photo, int h = height)
{
    return [=](QlwBytes& b) {
        b.imageBlock(photoPicture(width, h).mirrored(true, false));
        photo(b);
    };
}

Writes goodPhoto(int h = height)
{
    return [=](QlwBytes& b) { b.imageBlock(photoPicture(width, h)); };
}

// A section of one visible version-10 layer without grids, whose retouch image and mask are the
// given blocks; a damaged section ends in an extension of negative length.
Writes retouchSection(const Writes& retouch, bool damaged = false, int h = height)
{
    // The retouch blocks are written before the extension, so damage in them comes earlier in file
    // order than a damaged section end.
    return [=](QlwBytes& b) {
        b.i32(4).u8(0);
        for (int i = 0; i < 3; ++i)
            b.rgbRecord(0, 0, 0);
        b.i32(1);
        b.i32(10).i32(width).i32(h).f64(315).f64(0.7).f64(-0.7);
        b.u8(0).f64(20).f64(10).i32(4).f64(100).i32(0).u8(0);
        b.u8(1).i32(0);                         // visible, no grids
        b.u8(1).i32(0).u8(1).i32(width).i32(h); // model mask use, extra, retouch
        retouch(b);
        // One extension with a length of -1, against a count of zero for a sound section.
        if (damaged)
            b.i32(1).f64(-1);
        else
            b.i32(0);
        b.i32(0).zeros(20);
    };
}

// The retouch image is the photo flipped top to bottom and the mask has phase 1, so neither equals
// the photo or the model mask.
Writes goodRetouch(int h = height)
{
    return [=](QlwBytes& b) {
        b.imageBlock(photoPicture(width, h).mirrored(false, true));
        b.imageBlock(maskPicture(width, h, 1));
    };
}

// The model mask comes after the images and layers, so damage in it must give way to damage in any
// of those.
Writes tail(const Writes& mask)
{
    return [=](QlwBytes& b) {
        b.i32(0);
        mask(b);
    };
}

Writes goodMask(int h = height)
{
    return [=](QlwBytes& b) { b.imageBlock(maskPicture(width, h, 0)); };
}

// A document of version 200: canvas and photo as deflated 24-bit stored bitmaps, no layers,
// the model mask as a raw one-bit plane.
QByteArray oldDocument(int w, int h)
{
    // The photo uses this colour rule as it stands and the canvas uses it with x and y exchanged,
    // which keeps the two apart.
    const auto pixel = [](int x, int y) { return qRgb(x * 9, y * 3, x ^ y); };
    return craftedDocument(
        [&](QlwBytes& b) {
            b.zlibBlock(plane24(w, h, [&](int x, int y) { return pixel(y, x); }));
            b.zlibBlock(plane24(w, h, pixel));
        },
        {}, [&](QlwBytes& b) { b.i32(0).raw(plane1(w, h, [](int x, int y) { return (x + y) % 3 == 0; })); },
        250, 200, w, h, w, h);
}

// Joins the three parts into a version 300 document, the form that takes image blocks and a layer
// section.
QByteArray document(const Writes& imagesWriter, const Writes& section, const Writes& tailWriter,
                    int w = width, int h = height)
{
    return craftedDocument(imagesWriter, section, tailWriter, 250, 300, w, h, w, h);
}

} // namespace

TEST(DeferredRead, DamageFailsAtTheFirstInFileOrderWithTheOneThreadReason)
{
    // The expected reasons are spelled out, so the one-thread read is itself checked and the two
    // reads cannot merely agree on a wrong answer. Here the text becomes "shorter than 9 x 4 x 300
    // bytes".
    const QString shortPhoto =
        QStringLiteral("image block data shorter than %1 x 4 x %2 bytes").arg(width).arg(height);
    const QString negativeExtension = QStringLiteral("extension of -1 bytes does not fit the file");
    const QString shortRow70 = QStringLiteral("row 70 of the image block is shorter than 4 bytes");
    struct Case {
        const char* name;
        QByteArray bytes;
        QString reason;
    } cases[] = {
        {"a damaged photo stream, then a damaged layer section",
         document(images([](QlwBytes& b) { damagedWhole(b, width, height); }),
                  retouchSection(goodRetouch(), true), tail(goodMask())),
         shortPhoto},
        {"a damaged layer section, then a damaged model mask stream",
         document(images(goodPhoto()), retouchSection(goodRetouch(), true),
                  tail([](QlwBytes& b) { maskRows(b, width, height, {3}); })),
         negativeExtension},
        {"a damaged retouch mask row, then a damaged layer section",
         document(images(goodPhoto()),
                  retouchSection(
                      [](QlwBytes& b) {
                          // The retouch image is sound, which leaves row 70 of its mask as the
                          // first damage, ahead of the section's bad extension.
                          b.imageBlock(photoPicture(width, height));
                          maskRows(b, width, height, {70});
                      },
                      true),
                  tail(goodMask())),
         shortRow70},
        {"a damaged photo stream, then a damaged retouch image stream",
         document(images([](QlwBytes& b) { damagedWhole(b, width, height); }),
                  retouchSection([](QlwBytes& b) {
                      // Both streams are put off to the team, and the retouch image may fail first
                      // in time. The photo lies earlier in the file, so its reason must win.
                      damagedWhole(b, width, height);
                      b.imageBlock(maskPicture(width, height, 1));
                  }),
                  tail(goodMask())),
         shortPhoto},
        {"damaged rows in two runs of one mask",
         document(images(goodPhoto()), retouchSection(goodRetouch()), tail([](QlwBytes& b) {
                      // The order of this list has no effect on the file. Row 70 must be reported
                      // even if the thread that has row 200 or 250 finishes sooner.
                      maskRows(b, width, height, {250, 70, 200});
                  })),
         shortRow70},
        {"a damaged row before a row field cut short",
         document(images(goodPhoto()), retouchSection(goodRetouch()),
                  tail([](QlwBytes& b) { maskRows(b, width, height, {70}, 150); })),
         shortRow70},
        {"a row field cut short before a damaged row",
         document(images(goodPhoto()), retouchSection(goodRetouch()),
                  tail([](QlwBytes& b) { maskRows(b, width, height, {200}, 150); })),
         QStringLiteral("image block data of %1 bytes cut short").arg(1 << 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome one = readOn(1, c.bytes);
        EXPECT_EQ(one.code, DocumentResult::readError);
        EXPECT_EQ(one.reason, c.reason);
        expectSameFailure(one, readOn(4, c.bytes));
    }
}

// Changes one byte at a time in a new-style and an old-style document and requires both reads to
// report the same outcome.
TEST(DeferredRead, EveryDamagedByteFailsAsOnOneThread)
{
    const int h = 70;
    const QByteArray documents[] = {document(images(goodPhoto(h), h),
                                             retouchSection(goodRetouch(h), false, h), tail(goodMask(h)),
                                             width, h),
                                    oldDocument(width, h)};
    // The header, palette and reserved block come before any picture.
    QlwBytes head;
    // Built again just for its length, which is where the damage starts. It must match the opening
    // that craftedDocument writes, or the loop would start at the wrong byte.
    fileHeader(head, 250, width, h, 2);
    head.u16(1);
    paletteForm2(head, 1, 2);
    reservedBlock(head, 8);
    for (const QByteArray& bytes : documents) {
        int failures = 0;
        for (int at = head.size(); at < bytes.size(); ++at) {
            QByteArray damaged = bytes;
            // Exclusive-or with a nonzero value always changes the byte, 0x00 to 0x5A for example,
            // and the fresh copy keeps the damage to this one place.
            damaged[at] = char(damaged[at] ^ 0x5A);
            const Outcome one = readOn(1, damaged);
            SCOPED_TRACE(testing::Message() << "byte " << at);
            expectSameFailure(one, readOn(4, damaged));
            // Some changes pass unnoticed, such as a flipped pixel in the raw mask plane of the
            // old document, so failures are counted and not demanded for each byte.
            failures += one.code != DocumentResult::ok;
            // One mismatch is enough; going on could repeat it for thousands of bytes.
            if (testing::Test::HasFailure())
                return;
        }
        // Guards against a loop that compared nothing but successful reads.
        EXPECT_GT(failures, 0);
    }
}

TEST(DeferredRead, WholeFilesGiveTheSamePicturesOnATeam)
{
    // Large enough that the photo's pages are brought in beside its inflate.
    const int w = 1024, h = 640;
    const QByteArray bytes = craftedDocument(
        [&](QlwBytes& b) {
            b.imageBlock(photoPicture(w, h).mirrored(true, false));
            b.imageBlock(photoPicture(w, h));
        },
        {}, [&](QlwBytes& b) { b.i32(0).imageBlock(maskPicture(w, h, 2)); }, 250, 300, w, h, w, h);
    // The photo and model mask must come out the same whether the canvas is inflated or passed
    // over. The canvas itself is compared with the one-thread read, since its content depends on
    // this choice.
    for (StoredCanvas canvas : {StoredCanvas::inflate, StoredCanvas::passOver}) {
        const Outcome one = readOn(1, bytes, canvas);
        const Outcome team = readOn(4, bytes, canvas);
        ASSERT_EQ(one.code, DocumentResult::ok);
        ASSERT_EQ(team.code, DocumentResult::ok);
        EXPECT_EQ(team.info.vectorStart, one.info.vectorStart);
        // Compared with the source picture too, so an error shared by both reads would show.
        EXPECT_EQ(team.photo, photoPicture(w, h));
        EXPECT_EQ(team.canvas, one.canvas);
        EXPECT_EQ(team.modelMask, one.modelMask);
        EXPECT_EQ(team.modelMask, maskPicture(w, h, 2));
    }
    // The old form stores its pictures differently, as deflated bitmaps and a raw mask, so it is
    // read both ways as well.
    const QByteArray old = oldDocument(w, h);
    for (StoredCanvas canvas : {StoredCanvas::inflate, StoredCanvas::passOver}) {
        const Outcome one = readOn(1, old, canvas);
        const Outcome team = readOn(4, old, canvas);
        ASSERT_EQ(team.code, DocumentResult::ok);
        EXPECT_EQ(team.photo, one.photo);
        EXPECT_EQ(team.canvas, one.canvas);
        EXPECT_EQ(team.modelMask, one.modelMask);
    }
    const QByteArray retouched =
        document(images(goodPhoto()), retouchSection(goodRetouch()), tail(goodMask()));
    const Outcome one = readOn(1, retouched);
    const Outcome team = readOn(4, retouched);
    ASSERT_EQ(team.code, DocumentResult::ok);
    EXPECT_EQ(team.retouchImage, one.retouchImage);
    // Two null pictures compare equal, so without this the next check could pass with no retouched
    // photo at all.
    ASSERT_FALSE(one.retouchedPhoto.isNull());
    EXPECT_EQ(team.retouchedPhoto, one.retouchedPhoto);
    EXPECT_EQ(team.retouchMask, maskPicture(width, height, 1));
}
