#include "vector/vector_fuzz_entry.h"

#include <QBuffer>
#include <QByteArray>
#include <cstdlib>

#include "vector/vector_draw.h"
#include "vector/vector_reader.h"
#include "vector/vector_writer.h"

namespace {
QByteArray rewrite(const VectorLayerSet& store)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ByteWriter writer(&out);
    if (!writeVectorBlock(writer, store.objects))
        std::abort();
    return out.data();
}
} // namespace

int fuzzVectorRead(const std::uint8_t* data, std::size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    ByteReader reader(&in);
    VectorLayerSet store;
    readVectorBlock(reader, store, nullptr);

    // Whatever was kept, also from a block cut short, must survive the writer and the reader.
    // The first pass may bring old layouts to the newest form (the line ends of motive
    // children, for one, are fixed from version 181 on); from there on it is a fixed point.
    // Only what the newest layout can hold is written: not the pointless paths of the oldest.
    int storable = 0;
    for (const VectorObject* o : store.objects)
        storable += vectorObjectStorable(*o) ? 1 : 0;
    QByteArray previous = rewrite(store);
    for (int pass = 0; pass < 2; ++pass) {
        QByteArray current = previous;
        QBuffer again(&current);
        again.open(QIODevice::ReadOnly);
        ByteReader reader2(&again);
        VectorLayerSet store2;
        if (!readVectorBlock(reader2, store2, nullptr) || !again.atEnd() ||
            (pass == 0 && store2.objects.size() != storable))
            std::abort();
        QByteArray next = rewrite(store2);
        if (pass == 1 && next != previous)
            std::abort();
        previous = next;
    }
    return 0;
}
