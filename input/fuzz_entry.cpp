#include "input/fuzz_entry.h"

#include "input/palette.h"
#include <QBuffer>

#include <cstdlib>

int fuzzPaletteRead(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    int layout = data[0] % 3;
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), int(size - 1));
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    Palette first;
    first.read(&in, layout);

    // What was read must survive the writer and the reader unchanged.
    QBuffer once, twice;
    once.open(QIODevice::WriteOnly);
    if (!first.write(&once))
        std::abort();
    once.close();
    once.open(QIODevice::ReadOnly);
    Palette second;
    if (!second.read(&once, 2) || !once.atEnd())
        std::abort();
    twice.open(QIODevice::WriteOnly);
    second.write(&twice);
    if (once.data() != twice.data())
        std::abort();
    return 0;
}
