// Colourways that come round again replay their grid warps and write the pictures a cold
// run writes; clearing the cache clears the kept warps too.
#include "app/document_cache.h"
#include "mapping/warp_memo.h"
#include "tests/app/sample_requests.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(WarpMemoShare, ColourwaysThatComeRoundAgainWriteTheColdPictures)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QStringList settings = writtenSampleSettings(root.path() + QStringLiteral("/s"), QSize(320, 240));
    ASSERT_EQ(settings.size(), JobSetting::count);
    // A colourway run: every request puts a new design on one layer and the sample's own on
    // the other, the two layers trading places each time, so that a grid gets the design it
    // had two requests before, over a target that the other layer's new design painted. The
    // sample's design is kept the second time a grid gets it and replayed the third.
    const QStringList requests = {
        QStringLiteral("1 0 sample.qlw stripes.tex;150;0;0,1 damask.png;0;1;0"),
        QStringLiteral("2 0 sample.qlw damask.png;0;0;0,1 stripes.tex;150;1;0"),
        QStringLiteral("3 0 sample.qlw stripes.tex;300;0;0,1 damask.png;0;1;0"),
        QStringLiteral("4 0 sample.qlw damask.png;0;0;0,1 stripes.tex;300;1;0"),
        QStringLiteral("5 0 sample.qlw stripes.tex;600;0;0,1 damask.png;0;1;0"),
        QStringLiteral("6 0 sample.qlw damask.png;0;0;0,1 stripes.tex;600;1;0"),
    };
    clearCache();
    setCacheMegabytes(0);
    std::vector<QByteArray> cold;
    for (const QString& request : requests)
        cold.push_back(renderedBytes(request, settings));
    EXPECT_EQ(warpMemoCounters().entries, 0);

    setCacheMegabytes(256);
    setKeepWarps(true);
    setCacheTrustAgeMs(0);
    resetWarpMemoCounters();
    for (int i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i].toStdString());
        EXPECT_EQ(renderedBytes(requests[i], settings), cold[std::size_t(i)]);
    }
    const WarpMemoCounters c = warpMemoCounters();
    EXPECT_GT(c.entries, 0);
    EXPECT_GT(c.hits, 0);

    clearCache();
    EXPECT_EQ(warpMemoCounters().entries, 0);
    setKeepWarps(false);
    setCacheMegabytes(defaultCacheMegabytes);
    setCacheTrustAgeMs(defaultCacheTrustAgeMs);
    resetWarpMemoCounters();
}

} // namespace
