// The design fuzz target's seed corpus, replayed through the entry the fuzzer runs, whole and
// cut short.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "input/design_fuzz_entry.h"

TEST(FuzzCorpus, Design)
{
    const QDir dir(QDir::cleanPath(QStringLiteral(QORVA_TEST_DATA "/../../fuzz/corpus/design")));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << dir.path().toStdString();
    for (const QString& name : files) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray data = f.readAll();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
        EXPECT_EQ(fuzzDesignRead(bytes, std::size_t(data.size())), 0) << name.toStdString();
        for (int n = 0; n < data.size(); n += 101)
            fuzzDesignRead(bytes, std::size_t(n));
    }
}
