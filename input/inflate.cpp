#include "input/inflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor per thread, made on first use: it holds only tables, no stream state.
libdeflate_decompressor* decompressor()
{
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(
        libdeflate_alloc_decompressor());
    return d.get();
}

// zlib counts in uInt; longer inputs and outputs are fed in pieces.
constexpr std::int64_t maxPiece = std::numeric_limits<uInt>::max();

// zlib's own streaming inflate, with the acceptance of its one-call form: the destination
// full (whether or not the stream goes on) and no fault met on the way, the stream's trailer
// checked when it lies within what was fed. The one reference every faster path answers to.
class ZlibRows {
public:
    ZlibRows(const quint8* src, std::int64_t n) : left(n)
    {
        s.next_in = const_cast<Bytef*>(src);
        s.avail_in = 0;
        initialised = inflateInit(&s) == Z_OK;
        ok = initialised;
    }
    ~ZlibRows()
    {
        if (initialised)
            inflateEnd(&s);
    }
    ZlibRows(const ZlibRows&) = delete;
    ZlibRows& operator=(const ZlibRows&) = delete;

    // Fills size bytes of dst; false when the stream ends or breaks before.
    bool fill(quint8* dst, std::int64_t size)
    {
        while (ok && size > 0) {
            if (ended)
                return false;
            feed();
            const uInt piece = uInt(std::min(size, maxPiece));
            s.next_out = dst;
            s.avail_out = piece;
            const int rc = inflate(&s, Z_NO_FLUSH);
            const std::int64_t produced = piece - s.avail_out;
            dst += produced;
            size -= produced;
            if (rc == Z_STREAM_END)
                ended = true;
            else if (rc == Z_BUF_ERROR && produced == 0 && s.avail_in == 0 && left == 0)
                return false; // the input ran out
            else if (rc != Z_OK && rc != Z_BUF_ERROR)
                ok = false;
        }
        return ok;
    }

    // Once the destination is full: what the stream still holds without output is read (its
    // trailer), so a wrong check value fails as in the one-call form.
    bool finish()
    {
        while (ok && !ended) {
            feed();
            // zlib wants an output address even when there is no room at it.
            s.next_out = &spare;
            s.avail_out = 0;
            const int rc = inflate(&s, Z_NO_FLUSH);
            if (rc == Z_STREAM_END)
                ended = true;
            else if (rc == Z_BUF_ERROR)
                return true; // more output would follow: not needed
            else if (rc != Z_OK)
                ok = false;
        }
        return ok;
    }

private:
    void feed()
    {
        if (s.avail_in == 0 && left > 0) {
            const uInt piece = uInt(std::min(left, maxPiece));
            s.avail_in = piece;
            left -= piece;
        }
    }

    z_stream s{};
    Bytef spare = 0;
    std::int64_t left;
    bool initialised = false;
    bool ok = false;
    bool ended = false;
};

bool zlibInto(const quint8* src, std::int64_t n, quint8* dst, std::int64_t size)
{
    ZlibRows z(src, n);
    return z.fill(dst, size) && z.finish();
}

} // namespace

bool inflateInto(const quint8* src, std::int64_t n, quint8* dst, std::int64_t size)
{
    if (size <= 0)
        return size == 0;
    if (n <= 0)
        return false;
    // libdeflate inflates a whole stream about twice as fast as zlib. It takes only streams
    // that end within the destination; anything else it refuses (a stream longer than the
    // picture, damage) goes to zlib, whose answer stands, so both give the same result for
    // every input.
    if (libdeflate_decompressor* d = decompressor()) {
        std::size_t produced = 0;
        const libdeflate_result rc =
            libdeflate_zlib_decompress(d, src, std::size_t(n), dst, std::size_t(size), &produced);
        if (rc == LIBDEFLATE_SUCCESS)
            return std::int64_t(produced) == size;
    }
    return zlibInto(src, n, dst, size);
}

bool inflateRows(const quint8* src, std::int64_t n, int rows, std::int64_t rowBytes,
                 const std::function<quint8*(int)>& rowAt, const std::function<void(int)>& rowDone)
{
    if (rows < 0 || rowBytes < 0)
        return false;
    if (rows == 0 || rowBytes == 0)
        return true;
    if (n <= 0)
        return false;
    ZlibRows z(src, n);
    for (int y = 0; y < rows; ++y) {
        quint8* row = rowAt(y);
        if (!row || !z.fill(row, rowBytes))
            return false;
        if (rowDone)
            rowDone(y);
    }
    return z.finish();
}
