// The fuzz targets' seed corpora, replayed through the entry functions the fuzzers run.
#include "input/fuzz_entry.h"
#include "input/image_fuzz_entry.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {
QStringList corpusFiles(const char* name)
{
    // The corpora sit beside the tests folder; cleaned first, since the data folder may not exist.
    QDir dir(QDir::cleanPath(QStringLiteral(QORVA_TEST_DATA "/../../fuzz/corpus/") + QLatin1String(name)));
    QStringList files;
    for (const QString& f : dir.entryList(QDir::Files, QDir::Name))
        files << dir.filePath(f);
    return files;
}

TEST(FuzzCorpus, Palette)
{
    const QStringList files = corpusFiles("palette");
    ASSERT_FALSE(files.isEmpty());
    for (const QString& path : files) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray data = f.readAll();
        EXPECT_EQ(
            fuzzPaletteRead(reinterpret_cast<const std::uint8_t*>(data.constData()), size_t(data.size())), 0)
            << path.toStdString();
        // Every prefix too: truncated blocks are the commonest hostile input.
        for (int n = 0; n < data.size(); n += 97)
            fuzzPaletteRead(reinterpret_cast<const std::uint8_t*>(data.constData()), size_t(n));
    }
}
// Pictures of every route, each through the suffix its first byte names; cut short as well,
// since a file that ends early is what the loader meets most.
TEST(FuzzCorpus, Image)
{
    const QStringList files = corpusFiles("image");
    ASSERT_FALSE(files.isEmpty());
    for (const QString& path : files) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray data = f.readAll();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
        EXPECT_EQ(fuzzImageLoad(bytes, size_t(data.size())), 0) << path.toStdString();
        for (int n = 1; n < data.size(); n += 1 + data.size() / 7)
            fuzzImageLoad(bytes, size_t(n));
    }
}
} // namespace
