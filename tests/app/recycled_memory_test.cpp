// Requests in one process reuse the picture memory of the requests before them; what an
// earlier request left in that memory never reaches a later picture.
#include "app/document_cache.h"
#include "raster/picture_memory.h"
#include "tests/app/sample_requests.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(RecycledMemory, ARequestAfterAnotherWritesTheSamePicture)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Large enough that the frames and the one-bit masks (1600 x 1400 / 8 bytes) are pooled.
    const QStringList settings = writtenSampleSettings(root.path() + QStringLiteral("/s"), QSize(1600, 1400));
    ASSERT_EQ(settings.size(), JobSetting::count);
    const QString first = QStringLiteral("1 0 sample.qlw stripes.tex;150;0;0,1 damask.png;0;1;0");
    const QString other = QStringLiteral("3 1 sample.qlw stripes.tex;300;1;0");

    // The first render's memory is fresh from the system, as it was before any pool; the
    // next ones get what the other request left, and then a scribbled pattern, so that a
    // maker reading bytes it did not write would change the picture.
    for (const int cacheMegabytes : {0, 256}) {
        SCOPED_TRACE(cacheMegabytes);
        clearCache();
        setCacheMegabytes(cacheMegabytes);
        releaseIdlePictureMemory();
        const QByteArray fresh = renderedBytes(first, settings);
        const std::int64_t reused = pictureMemoryCounts().reused;
        EXPECT_FALSE(renderedBytes(other, settings).isEmpty());
        EXPECT_EQ(renderedBytes(first, settings), fresh);
        EXPECT_GT(pictureMemoryCounts().reused, reused);
        setPictureMemoryScribble(true);
        EXPECT_EQ(renderedBytes(first, settings), fresh);
        setPictureMemoryScribble(false);
    }
    clearCache();
    setCacheMegabytes(defaultCacheMegabytes);
}

} // namespace
