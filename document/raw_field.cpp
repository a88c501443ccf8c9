/*
 * On a negative length the two readers also mark the input failed, while the writer only returns
 * false.
 */
#include "document/raw_field.h"

bool readRawField(ByteReader& in, QByteArray& out, std::int64_t n, std::int64_t defaultLength)
{
    if (n < 0) {
        in.markFailed();
        return false;
    }
    return in.readBytes(out, storedLength(n, defaultLength));
}

bool skipRawField(ByteReader& in, std::int64_t n, std::int64_t defaultLength)
{
    if (n < 0) {
        in.markFailed();
        return false;
    }
    return in.skip(storedLength(n, defaultLength));
}

bool writeRawField(ByteWriter& out, const void* data, std::int64_t n, std::int64_t defaultLength)
{
    if (n < 0)
        return false;
    // data is not touched on this path, so an empty field may pass null.
    if (n == 0)
        return out.writeZeros(defaultLength);
    return out.writeRaw(data, n);
}
