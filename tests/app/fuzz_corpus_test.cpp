// The seed corpora of the service's fuzz targets (request text, the host link's stream, whole
// renders), replayed through the entries the fuzzers run: whole, and cut short.
#include "app/request_fuzz_entry.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

void replay(const char* name, int (*entry)(const std::uint8_t*, std::size_t), int cutStep)
{
    const QDir dir(
        QDir::cleanPath(QStringLiteral(QORVA_TEST_DATA "/../../fuzz/corpus/") + QLatin1String(name)));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << dir.path().toStdString();
    for (const QString& file : files) {
        QFile f(dir.filePath(file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        const QByteArray data = f.readAll();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
        EXPECT_EQ(entry(bytes, std::size_t(data.size())), 0) << file.toStdString();
        for (int n = 0; n < data.size(); n += cutStep)
            entry(bytes, std::size_t(n));
    }
}

} // namespace

TEST(FuzzCorpus, Request)
{
    replay("request", fuzzRequest, 23);
}

TEST(FuzzCorpus, HostStream)
{
    replay("wire", fuzzHostStream, 1);
}

TEST(FuzzCorpus, Render)
{
    replay("render", fuzzRender, 4999);
}
