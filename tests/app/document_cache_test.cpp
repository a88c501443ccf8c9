// The document cache under the job runner: a warm request writes exactly the cold picture,
// whatever the requests before it changed; a changed file is read again; failed reads keep
// nothing; the byte bound holds; with the cache off every request reads.
#include "app/document_cache.h"
#include "app/file_identity.h"
#include "app/job_runner.h"
#include "app/render_job.h"
#include "app/settings.h"
#include "document/document.h"
#include "document/document_reader.h"
#include "document_fixture.h"
#include "input/palette.h"
#include "sample/sample_files.h"
#include "tests/app/sample_requests.h"
#include "tests/fixtures/document_compare.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

class DocumentCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        QString reason;
        ASSERT_TRUE(writeSample(root.path() + QStringLiteral("/s"), files, &reason, QSize(160, 120)))
            << reason.toStdString();
        settings = readJobSettings(files.settings);
        ASSERT_EQ(settings.size(), 8);
        clearCache();
        resetCacheCounters();
        setCacheMegabytes(256);
        // Files written by a test are seconds old at most; most tests trust them at once.
        setCacheTrustAgeMs(0);
    }
    void TearDown() override
    {
        clearCache();
        resetCacheCounters();
        setCacheMegabytes(defaultCacheMegabytes);
        setCacheTrustAgeMs(defaultCacheTrustAgeMs);
    }

    QString path(const QString& relative) const { return files.folder + relative; }

    // Runs a request and hands back the bytes of its output, which it then removes.
    QByteArray render(const QString& request, JobResult* result = nullptr)
    {
        return renderedBytes(request, settings, result);
    }

    QByteArray renderCold(const QString& request)
    {
        const qint64 limit = cacheLimitBytes();
        setCacheLimitBytes(0);
        const QByteArray bytes = render(request);
        setCacheLimitBytes(limit);
        return bytes;
    }

    QTemporaryDir root;
    SampleFiles files;
    QStringList settings;
};

const QStringList requests = {
    QStringLiteral("1 0 sample.qlw stripes.tex;150;0;0,1 damask.png;0;1;0"),
    QStringLiteral("2 0 sample.qlw damask.png;0;0;0,1 stripes.tex;150;1;0"),
    QStringLiteral("3 1 sample.qlw stripes.tex;300;1;0"),
    QStringLiteral("4 0 sample.qlw"),
};

TEST_F(DocumentCacheTest, WarmRequestsWriteTheColdPictures)
{
    std::vector<QByteArray> cold;
    for (const QString& request : requests)
        cold.push_back(renderCold(request));
    EXPECT_EQ(cacheCounters().hits() + cacheCounters().misses(), 0);

    // Every request after the first renders from the cached document, after requests that
    // drew other designs, shadows and objects into their own copies; the first comes round
    // again at the end.
    QStringList warm = requests;
    warm << requests[0];
    for (int i = 0; i < warm.size(); ++i) {
        SCOPED_TRACE(warm[i].toStdString());
        JobResult result;
        EXPECT_EQ(render(warm[i], &result), cold[std::size_t(i % requests.size())]);
        EXPECT_EQ(result.documentFromCache, i > 0);
    }
    const CacheCounters counters = cacheCounters();
    EXPECT_EQ(counters.documentMisses, 1);
    EXPECT_EQ(counters.documentHits, 4);
    EXPECT_EQ(counters.designMisses, 2);
    EXPECT_EQ(counters.documents, 1);
    EXPECT_EQ(counters.designs, 2);

    // What is kept is still what a fresh read gives.
    const std::optional<FileIdentity> identity = regularFileIdentity(files.document);
    ASSERT_TRUE(identity);
    const auto snapshot = findCachedDocument(files.document, *identity);
    ASSERT_TRUE(snapshot);
    QFile file(files.document);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ByteReader in(&file);
    TN3D fresh;
    Palette palette;
    std::uint8_t header[32];
    // A job's read passes over the stored canvas, as the render starts its own.
    ASSERT_EQ(readDocument(in, fresh, palette, header, nullptr, nullptr, StoredCanvas::passOver), 0);
    expectSameDocument(*snapshot->document, fresh);
    expectSameUnstored(*snapshot->document, fresh);
    EXPECT_EQ(snapshot->vectorBlock, file.readAll());
}

TEST_F(DocumentCacheTest, DesignsAreDecodedOncePerFile)
{
    JobResult result;
    render(QStringLiteral("1 0 sample.qlw damask.png;0;0;0,1 damask.png;0;1;0 damask.png;300;0;1"), &result);
    ASSERT_EQ(result.designs.size(), 1u);
    EXPECT_FALSE(result.designs[0].fromCache);
    EXPECT_EQ(cacheCounters().designMisses, 1);

    render(QStringLiteral("2 0 sample.qlw stripes.tex;0;1;0 damask.png;0;0;0"), &result);
    ASSERT_EQ(result.designs.size(), 2u);
    EXPECT_EQ(result.designs[0].path, path(QStringLiteral("designs/stripes.tex")));
    EXPECT_FALSE(result.designs[0].fromCache);
    EXPECT_TRUE(result.designs[1].fromCache);
}

// Two documents of the same byte size that render differently: the second hides the layer
// that the requests below give a design.
void writeRoom(const QString& file, bool firstLayerVisible)
{
    auto document = makeRoomDocument(120, 90, 1, 2);
    document->layers[0]->visible = firstLayerVisible ? 1 : 0;
    ASSERT_TRUE(writeDocumentFile(file, *document));
}

TEST_F(DocumentCacheTest, ChangedFilesAreReadAgain)
{
    // Old enough to keep after a short wait, young enough that a rewrite moves its times.
    setCacheTrustAgeMs(50);
    const QString room = path(QStringLiteral("in/room.qlw"));
    const QString request = QStringLiteral("7 0 room.qlw damask.png;0;0;0,1");
    writeRoom(path(QStringLiteral("in/shown.qlw")), true);
    writeRoom(path(QStringLiteral("in/hidden.qlw")), false);
    ASSERT_EQ(QFileInfo(path(QStringLiteral("in/shown.qlw"))).size(),
              QFileInfo(path(QStringLiteral("in/hidden.qlw"))).size());
    const QByteArray shown = renderCold(QStringLiteral("7 0 shown.qlw damask.png;0;0;0,1"));
    const QByteArray hidden = renderCold(QStringLiteral("7 0 hidden.qlw damask.png;0;0;0,1"));
    ASSERT_NE(shown, hidden);

    auto copyInPlace = [&](const QString& from) {
        QFile source(path(from));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        QFile target(room);
        const QDateTime modified = QFileInfo(room).lastModified();
        ASSERT_TRUE(target.open(QIODevice::ReadWrite)); // the same inode, not truncated
        target.write(source.readAll());
        // The modification time put back, as a file system of whole seconds would leave it.
        ASSERT_TRUE(target.setFileTime(modified, QFileDevice::FileModificationTime));
    };
    auto replaceByRename = [&](const QString& from) {
        const QString fresh = room + QStringLiteral(".new");
        ASSERT_TRUE(QFile::copy(path(from), fresh));
        ASSERT_EQ(std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(room).constData()), 0);
    };

    ASSERT_TRUE(QFile::copy(path(QStringLiteral("in/shown.qlw")), room));
    QThread::msleep(80);
    EXPECT_EQ(render(request), shown);
    JobResult result;
    EXPECT_EQ(render(request, &result), shown);
    EXPECT_TRUE(result.documentFromCache);

    copyInPlace(QStringLiteral("in/hidden.qlw"));
    QThread::msleep(80);
    EXPECT_EQ(render(request, &result), hidden);
    EXPECT_FALSE(result.documentFromCache);
    EXPECT_EQ(render(request, &result), hidden);
    EXPECT_TRUE(result.documentFromCache);

    replaceByRename(QStringLiteral("in/shown.qlw"));
    QThread::msleep(80);
    EXPECT_EQ(render(request, &result), shown);
    EXPECT_FALSE(result.documentFromCache);

    // A design rewritten in place is decoded again.
    const QString design = path(QStringLiteral("designs/damask.png"));
    const QString otherRequest = QStringLiteral("8 0 room.qlw stripes.png;0;0;0,1");
    ASSERT_TRUE(QFile::copy(design, path(QStringLiteral("designs/stripes.png"))));
    QThread::msleep(80);
    render(otherRequest);
    ASSERT_TRUE(
        writeDesignPicture(path(QStringLiteral("designs/stripes.png")), qRgb(10, 200, 30), 11811, 64));
    QThread::msleep(80);
    const QByteArray recoloured = render(otherRequest, &result);
    ASSERT_EQ(result.designs.size(), 1u);
    EXPECT_FALSE(result.designs[0].fromCache);
    EXPECT_EQ(recoloured, renderCold(otherRequest));
}

TEST_F(DocumentCacheTest, FilesChangedJustNowAreReadButNotKept)
{
    setCacheTrustAgeMs(defaultCacheTrustAgeMs);
    writeRoom(path(QStringLiteral("in/room.qlw")), true);
    ASSERT_TRUE(writeDesignPicture(path(QStringLiteral("designs/new.png")), qRgb(10, 200, 30)));
    JobResult result;
    for (int i = 0; i < 2; ++i) {
        render(QStringLiteral("9 0 room.qlw new.png;0;0;0"), &result);
        EXPECT_FALSE(result.documentFromCache);
        ASSERT_EQ(result.designs.size(), 1u);
        EXPECT_FALSE(result.designs[0].fromCache);
    }
    EXPECT_EQ(cacheCounters().documents, 0);
    EXPECT_EQ(cacheCounters().designs, 0);
}

TEST_F(DocumentCacheTest, FailedReadsKeepNothing)
{
    QFile document(files.document);
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    const QByteArray whole = document.readAll();
    document.close();
    QFile broken(path(QStringLiteral("in/broken.qlw")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(whole.left(whole.size() / 2));
    broken.close();
    QFile notAPicture(path(QStringLiteral("designs/notes.png")));
    ASSERT_TRUE(notAPicture.open(QIODevice::WriteOnly));
    notAPicture.write("not a picture at all");
    notAPicture.close();

    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(runRequestReported({"5", "0", "broken.qlw"}, settings).status,
                  JobResult::Status::abandoned);
        EXPECT_EQ(runRequestReported({"5", "0", "sample.qlw", "notes.png;0;0;0"}, settings).status,
                  JobResult::Status::abandoned);
    }
    const CacheCounters counters = cacheCounters();
    EXPECT_EQ(counters.documents, 1); // sample.qlw only
    EXPECT_EQ(counters.designs, 0);
    EXPECT_EQ(counters.documentMisses, 3);
    EXPECT_EQ(counters.designMisses, 2);
}

TEST_F(DocumentCacheTest, ByteBoundHoldsByEvictingTheLeastRecentlyUsed)
{
    ASSERT_TRUE(QFile::copy(files.document, path(QStringLiteral("in/second.qlw"))));
    ASSERT_TRUE(QFile::copy(files.document, path(QStringLiteral("in/third.qlw"))));
    render(QStringLiteral("1 0 sample.qlw"));
    const qint64 one = cacheCounters().bytes;
    // The decoded pictures count: at least the photograph (the render's frames are made by
    // each job, not kept).
    EXPECT_GE(one, 160 * 120 * 4);

    setCacheLimitBytes(one * 2 + one / 2);
    render(QStringLiteral("2 0 second.qlw"));
    render(QStringLiteral("3 0 sample.qlw")); // sample.qlw is now the more recently used
    render(QStringLiteral("4 0 third.qlw"));  // so second.qlw goes
    CacheCounters counters = cacheCounters();
    EXPECT_EQ(counters.documents, 2);
    EXPECT_EQ(counters.evictions, 1);
    EXPECT_LE(counters.bytes, counters.limitBytes);
    JobResult result;
    render(QStringLiteral("5 0 sample.qlw"), &result);
    EXPECT_TRUE(result.documentFromCache);
    render(QStringLiteral("6 0 second.qlw"), &result);
    EXPECT_FALSE(result.documentFromCache);

    // A smaller bound evicts at once; an entry larger than the bound is not kept at all.
    setCacheLimitBytes(one / 2);
    counters = cacheCounters();
    EXPECT_EQ(counters.documents, 0);
    EXPECT_EQ(counters.bytes, 0);
    render(QStringLiteral("7 0 sample.qlw"));
    EXPECT_EQ(cacheCounters().documents, 0);
}

TEST_F(DocumentCacheTest, CacheOffReadsEveryTime)
{
    setCacheMegabytes(0);
    for (int i = 0; i < 3; ++i) {
        JobResult result;
        render(requests[0], &result);
        EXPECT_FALSE(result.documentFromCache);
        ASSERT_EQ(result.designs.size(), 2u);
        EXPECT_FALSE(result.designs[0].fromCache);
        EXPECT_FALSE(result.designs[1].fromCache);
    }
    const CacheCounters counters = cacheCounters();
    EXPECT_EQ(counters.hits() + counters.misses(), 0);
    EXPECT_EQ(counters.documents + counters.designs, 0);
    EXPECT_EQ(counters.limitBytes, 0);
}

} // namespace
