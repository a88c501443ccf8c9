// The document cache's bound sets the memos of blurred shadows and of grid warps: a small
// share of it each, nothing while the cache is off, and clearing the cache clears the kept
// shadows too.
#include "app/document_cache.h"
#include "document/shadow_memo.h"
#include "mapping/warp_memo.h"

#include <gtest/gtest.h>

#include <QImage>
#include <memory>

namespace {

TEST(MemoShares, FollowTheCacheBound)
{
    struct Case {
        qint64 megabytes;
        std::size_t memoBytes;
    };
    // Each memo gets an eighth of the bound, at most 64 MiB, and nothing while the cache is off;
    // the warps' only while they are to be kept, whichever is set first.
    for (const bool warps : {false, true}) {
        setKeepWarps(warps);
        for (const Case& c :
             {Case{256, std::size_t(32) << 20}, Case{1024, std::size_t(64) << 20},
              Case{100000, std::size_t(64) << 20}, Case{1, std::size_t(1) << 17}, Case{0, 0}, Case{-5, 0}}) {
            setCacheMegabytes(c.megabytes);
            EXPECT_EQ(shadowMemoBytes(), c.memoBytes) << c.megabytes;
            EXPECT_EQ(warpMemoBytes(), warps ? c.memoBytes : 0) << c.megabytes << " " << warps;
        }
    }
    setCacheMegabytes(defaultCacheMegabytes);
    EXPECT_EQ(warpMemoBytes(), std::size_t(64) << 20);
    setKeepWarps(false);
    EXPECT_EQ(warpMemoBytes(), 0u);
    EXPECT_EQ(shadowMemoBytes(), std::size_t(64) << 20);
}

TEST(ShadowMemoShare, ClearingTheCacheDropsTheKeptShadows)
{
    setCacheMegabytes(256);
    QImage mask(64, 8, QImage::Format_Mono);
    mask.fill(1);
    keepBlurredShadow(ShadowKey{mask.size()}, mask, QImage(), std::make_shared<BlurredShadow>());
    ASSERT_EQ(shadowMemoCounters().entries, 1);
    clearCache();
    EXPECT_EQ(shadowMemoCounters().entries, 0);
    setCacheMegabytes(defaultCacheMegabytes);
}

} // namespace
