// The document fuzz target's seed corpus, replayed through the entry the fuzzer runs, whole and
// cut short.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>

#include "document/document.h"
#include "document/document_fuzz_entry.h"
#include "document/document_reader.h"
#include "input/palette.h"

TEST(FuzzCorpus, Document)
{
    const QDir dir(QDir::cleanPath(QStringLiteral(QORVA_TEST_DATA "/../../fuzz/corpus/document")));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << dir.path().toStdString();
    for (const QString& name : files) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        // Every seed is a document that reads, so the fuzzer starts from the whole structure.
        TN3D doc;
        Palette palette;
        std::uint8_t header[32];
        ByteReader in(&f);
        EXPECT_EQ(readDocument(in, doc, palette, header), DocumentResult::ok) << name.toStdString();
        f.seek(0);
        const QByteArray data = f.readAll();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
        EXPECT_EQ(fuzzDocumentRead(bytes, std::size_t(data.size())), 0) << name.toStdString();
        for (int n = 0; n < data.size(); n += 211)
            fuzzDocumentRead(bytes, std::size_t(n));
    }
}
