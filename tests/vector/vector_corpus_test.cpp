// The vector fuzz target's seed corpus, replayed through the entry the fuzzer runs, whole and
// cut at every byte.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "input/byte_reader.h"
#include "vector/vector_draw.h"
#include "vector/vector_fuzz_entry.h"
#include "vector/vector_reader.h"

TEST(FuzzCorpus, Vector)
{
    const QDir dir(QDir::cleanPath(QStringLiteral(QORVA_TEST_DATA "/../../fuzz/corpus/vector")));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    // Without this check, a wrong path or an empty folder would give no names and the loop would
    // pass with nothing tested.
    ASSERT_FALSE(files.isEmpty()) << dir.path().toStdString();
    for (const QString& name : files) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        VectorLayerSet store;
        ByteReader in(&f);
        EXPECT_TRUE(readVectorBlock(in, store, nullptr)) << name.toStdString();
        EXPECT_FALSE(store.objects.isEmpty()) << name.toStdString();
        // The reader has moved the file position, so without going back readAll() would return
        // only the bytes after it.
        f.seek(0);
        const QByteArray data = f.readAll();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
        // Goes from the empty input to the whole file: 3 bytes give the lengths 0, 1, 2 and 3.
        for (int n = 0; n <= data.size(); ++n)
            EXPECT_EQ(fuzzVectorRead(bytes, std::size_t(n)), 0);
    }
}
