// The picture pool: its pictures are the toolkit's own in all but where the pixels live;
// memory comes back and is handed out again; the idle memory stays within its bound;
// pictures shared between threads may be dropped on any of them.
#include "raster/picture_memory.h"

#include <QPainter>
#include <QPainterPath>
#include <atomic>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A one-bit picture this large is pooled: 1024 x 2048 / 8 = 256 KiB.
constexpr int bigSide = 2048;

// Leaves the pool with nothing idle and the default bound, whatever a test did.
class PictureMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        limit = pictureMemoryIdleLimit();
        releaseIdlePictureMemory();
    }
    void TearDown() override
    {
        setPictureMemoryScribble(false);
        setPictureMemoryIdleLimit(limit);
        releaseIdlePictureMemory();
    }
    std::int64_t limit = 0;
};

void expectSameKind(const QImage& a, const QImage& b)
{
    EXPECT_EQ(a.isNull(), b.isNull());
    EXPECT_EQ(a.size(), b.size());
    EXPECT_EQ(a.format(), b.format());
    EXPECT_EQ(a.bytesPerLine(), b.bytesPerLine());
    EXPECT_EQ(a.sizeInBytes(), b.sizeInBytes());
    EXPECT_EQ(a.colorTable(), b.colorTable());
    EXPECT_EQ(a.dotsPerMeterX(), b.dotsPerMeterX());
    EXPECT_EQ(a.dotsPerMeterY(), b.dotsPerMeterY());
    EXPECT_EQ(a.devicePixelRatio(), b.devicePixelRatio());
    EXPECT_EQ(a.offset(), b.offset());
    EXPECT_EQ(a.hasAlphaChannel(), b.hasAlphaChannel());
}

TEST_F(PictureMemory, PicturesAreThoseOfTheToolkitOrNullWhereItsAre)
{
    struct Case {
        int width, height;
        QImage::Format format;
    };
    const Case cases[] = {
        {4000, 3000, QImage::Format_ARGB32},
        {4000, 3000, QImage::Format_Mono},
        {1001, 2100, QImage::Format_MonoLSB},
        {999, 777, QImage::Format_RGB888},
        {777, 555, QImage::Format_Indexed8},
        {700, 500, QImage::Format_RGBA64},
        {30, 20, QImage::Format_ARGB32},
        {5, 3, QImage::Format_Mono}, // below the pooled size
        {0, 10, QImage::Format_ARGB32},
        {10, -1, QImage::Format_Mono},
        {10, 10, QImage::Format_Invalid},
        {INT_MAX / 8, 2, QImage::Format_ARGB32},      // row overflows
        {INT_MAX - 31, INT_MAX, QImage::Format_Mono}, // 2^59 bytes: no memory to be had
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " format " << int(c.format));
        const QImage plain(c.width, c.height, c.format);
        const QImage pooled = newPicture(c.width, c.height, c.format);
        expectSameKind(pooled, plain);
        const QImage zeroed = newPicture(c.width, c.height, c.format, PictureBytes::zeroed);
        expectSameKind(zeroed, plain);
        if (!zeroed.isNull()) {
            const std::vector<uchar> zeros(std::size_t(zeroed.sizeInBytes()), 0);
            EXPECT_EQ(std::memcmp(zeroed.constBits(), zeros.data(), zeros.size()), 0);
        }
    }
}

TEST_F(PictureMemory, DroppedMemoryServesTheNextPictureOfAFittingSize)
{
    const PictureMemoryCounts before = pictureMemoryCounts();
    const uchar* first = nullptr;
    {
        QImage frame = newPicture(bigSide, bigSide, QImage::Format_ARGB32);
        ASSERT_FALSE(frame.isNull());
        first = frame.constBits();
        frame.fill(0xFF123456u);
        EXPECT_EQ(pictureMemoryCounts().lentBytes - before.lentBytes, frame.sizeInBytes());
    }
    EXPECT_EQ(pictureMemoryCounts().idleBlocks, 1);

    // A slightly smaller picture takes it, still holding what the last one left; asked for
    // zeroed memory, it gets zeros.
    QImage again = newPicture(bigSide - 3, bigSide, QImage::Format_ARGB32);
    EXPECT_EQ(again.constBits(), first);
    EXPECT_EQ(again.pixel(7, 7), 0xFF123456u);
    again = QImage();
    const QImage zeroed = newPicture(bigSide, bigSide, QImage::Format_ARGB32, PictureBytes::zeroed);
    EXPECT_EQ(zeroed.constBits(), first);
    EXPECT_EQ(zeroed.pixel(7, 7), 0u);
    EXPECT_EQ(zeroed.pixel(bigSide - 1, bigSide - 1), 0u);

    // A much smaller one or a larger one does not: a mask holds no frame's memory.
    const QImage mask = newPicture(bigSide, bigSide, QImage::Format_Mono);
    const QImage larger = newPicture(bigSide, bigSide + 1, QImage::Format_ARGB32);
    EXPECT_NE(mask.constBits(), first);
    EXPECT_NE(larger.constBits(), first);
    const PictureMemoryCounts after = pictureMemoryCounts();
    EXPECT_EQ(after.reused - before.reused, 2);
    EXPECT_EQ(after.mapped - before.mapped, 3);

    // Scribbling shows what a maker would read without writing it.
    setPictureMemoryScribble(true);
    const QImage scribbled = newPicture(100, 100, QImage::Format_Mono);
    EXPECT_EQ(scribbled.constBits()[0], 0xA5);
    // Pooled memory too; and zeroing wins over scribbling.
    EXPECT_EQ(newPicture(bigSide, bigSide, QImage::Format_Mono).constBits()[0], 0xA5);
    EXPECT_EQ(newPicture(bigSide, bigSide, QImage::Format_Mono, PictureBytes::zeroed).constBits()[0], 0);
}

TEST_F(PictureMemory, IdleMemoryStaysWithinItsBound)
{
    const std::int64_t block = std::int64_t(bigSide) * bigSide * 4;
    setPictureMemoryIdleLimit(2 * block);
    const PictureMemoryCounts before = pictureMemoryCounts();
    {
        std::vector<QImage> frames;
        for (int i = 0; i < 4; ++i)
            frames.push_back(newPicture(bigSide, bigSide, QImage::Format_ARGB32));
        // Dropped in order: the first two go back to the system as the last two come in.
    }
    PictureMemoryCounts c = pictureMemoryCounts();
    EXPECT_EQ(c.idleBytes, 2 * block);
    EXPECT_EQ(c.unmapped - before.unmapped, 2);

    // A picture larger than the bound is never kept, and pushes nothing out.
    {
        const QImage huge = newPicture(bigSide, 3 * bigSide, QImage::Format_ARGB32);
    }
    c = pictureMemoryCounts();
    EXPECT_EQ(c.idleBytes, 2 * block);
    EXPECT_EQ(c.unmapped - before.unmapped, 3);

    // Lowering the bound gives back at once; 0 keeps nothing.
    setPictureMemoryIdleLimit(block);
    EXPECT_EQ(pictureMemoryCounts().idleBytes, block);
    setPictureMemoryIdleLimit(0);
    EXPECT_EQ(pictureMemoryCounts().idleBytes, 0);
    {
        const QImage frame = newPicture(bigSide, bigSide, QImage::Format_ARGB32);
    }
    EXPECT_EQ(pictureMemoryCounts().idleBlocks, 0);
}

TEST_F(PictureMemory, PicturesSharedBetweenThreadsComeBackFromWhicheverDropsThemLast)
{
    const PictureMemoryCounts before = pictureMemoryCounts();
    constexpr int threads = 8;
    constexpr int rounds = 40;
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                // Each thread makes pictures and hands copies to a neighbour that drops them.
                QImage mine = newPicture(bigSide, 256 + (r % 3), QImage::Format_ARGB32, PictureBytes::zeroed);
                if (mine.isNull() || mine.pixel(5, 5) != 0u)
                    ++wrong;
                mine.fill(QRgb(0xFF000000u | unsigned(t)));
                QImage shared = mine;
                std::thread dropper([held = std::move(shared)]() mutable { held = QImage(); });
                mine = QImage();
                dropper.join();
            }
        });
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(wrong.load(), 0);
    const PictureMemoryCounts after = pictureMemoryCounts();
    EXPECT_EQ(after.lentBytes, before.lentBytes);
    EXPECT_EQ((after.reused - before.reused) + (after.mapped - before.mapped), threads * rounds);
    EXPECT_LE(after.idleBlocks, threads * 3);
}

TEST_F(PictureMemory, SharedPicturesCopyOnWriteAndPaintAsPlainOnes)
{
    QImage a = newPicture(bigSide, bigSide / 4, QImage::Format_ARGB32);
    a.fill(0xFF00FF00u);
    QImage b = a;
    EXPECT_EQ(b.constBits(), a.constBits());
    b.setPixel(1, 1, 0xFFFF0000u); // detaches into a copy of its own
    EXPECT_NE(b.constBits(), a.constBits());
    EXPECT_EQ(a.pixel(1, 1), 0xFF00FF00u);
    EXPECT_EQ(b.pixel(1, 1), 0xFFFF0000u);
    EXPECT_EQ(b.pixel(2, 2), 0xFF00FF00u);

    // Unshared, writing keeps the pooled memory.
    const uchar* bits = a.constBits();
    EXPECT_EQ(a.bits(), bits);

    // Converting makes a new picture; the pooled one goes back once dropped.
    const std::int64_t lent = pictureMemoryCounts().lentBytes;
    const QImage converted = std::move(a).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(converted.pixel(3, 3), 0xFF00FF00u);
    a = QImage();
    EXPECT_EQ(pictureMemoryCounts().lentBytes, lent - std::int64_t(bigSide) * (bigSide / 4) * 4);

    // A painter draws on a pooled one-bit picture what it draws on the toolkit's.
    QPainterPath path;
    path.addEllipse(QRectF(13.5, 7.25, 1500, 400));
    QImage plain(bigSide, bigSide, QImage::Format_Mono);
    QImage pooled = newPicture(bigSide, bigSide, QImage::Format_Mono);
    for (QImage* mask : {&plain, &pooled}) {
        mask->fill(1);
        QPainter painter(mask);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawPath(path);
    }
    EXPECT_EQ(pooled, plain);
}

TEST_F(PictureMemory, CopiesAreThoseOfTheToolkit)
{
    for (const QImage::Format format : {QImage::Format_ARGB32, QImage::Format_Mono}) {
        QImage source(bigSide, bigSide / 2, format);
        source.fill(0);
        for (int i = 0; i < 500; ++i)
            source.setPixel((i * 37) % source.width(), (i * 11) % source.height(), 1);
        source.setDotsPerMeterX(1234);
        source.setDotsPerMeterY(4321);
        source.setOffset(QPoint(3, -4));
        source.setText(QStringLiteral("k"), QStringLiteral("v"));
        const QImage pooled = copyPicture(source);
        const QImage plain = source.copy();
        expectSameKind(pooled, plain);
        EXPECT_EQ(pooled.text(QStringLiteral("k")), QStringLiteral("v"));
        EXPECT_EQ(std::memcmp(pooled.constBits(), plain.constBits(), std::size_t(plain.sizeInBytes())), 0);
        EXPECT_NE(pooled.constBits(), source.constBits());
    }
    EXPECT_TRUE(copyPicture(QImage()).isNull());
}

} // namespace
