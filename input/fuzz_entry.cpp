#include "input/fuzz_entry.h"

#include "input/palette.h"
#include <QBuffer>

#include <cstdlib>

int fuzzPaletteRead(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    int layout = data[0] % 3;
    // Every other input goes through a device, the rest through memory: both sources are used.
    Palette first;
    if (size % 2) {
        QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), int(size - 1));
        QBuffer device(&bytes);
        device.open(QIODevice::ReadOnly);
        first.read(&device, layout);
    } else {
        ByteReader in(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
        first.read(in, layout);
    }

    // What was read must survive the writer and the reader unchanged.
    QByteArray once, twice;
    ByteWriter onceOut(&once);
    if (!first.write(onceOut))
        std::abort();
    ByteReader back(once.constData(), once.size());
    Palette second;
    if (!second.read(back, 2) || !back.atEnd())
        std::abort();
    ByteWriter twiceOut(&twice);
    second.write(twiceOut);
    if (once != twice)
        std::abort();
    return 0;
}
