/*
 * Turns one input into a real file and drives it through loadImage, since the loader picks its
 * route by suffix and opens by path. Runs with the same suffix rewrite the same file, in one
 * temporary folder kept for the whole process.
 */
#include "input/image_fuzz_entry.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

#include "input/checked_math.h"
#include "input/image_loader.h"

namespace {

// Every toolkit suffix, every design suffix, and library suffixes with and without a
// signature-free format behind them.
const char* const suffixes[] = {"jpg",  "png", "bmp", "gif", "jpeg", "pbm", "pgm", "ppm",
                                "tiff", "xbm", "xpm", "tex", "tfc",  "wea", "knt", "tif",
                                "tga",  "pct", "psd", "pcx", "ras",  "bin"};
constexpr std::size_t suffixCount = sizeof suffixes / sizeof suffixes[0];

const QTemporaryDir& folder()
{
    static const QTemporaryDir dir;
    return dir;
}

} // namespace

const char* imageFuzzSuffix(std::uint8_t selector)
{
    // The value wraps at the 22 listed suffixes: 21 picks bin and 22 picks jpg again, so
    // reordering the list changes what a seed exercises.
    return suffixes[selector % suffixCount];
}

int fuzzImageLoad(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || !folder().isValid())
        return 0;
    const QString path =
        folder().filePath(QStringLiteral("input.") + QLatin1String(imageFuzzSuffix(data[0])));
    {
        // The inner scope closes the file, so its bytes are written out before loadImage opens it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    }
    ImageLoadDetail detail;
    const std::optional<QImage> image = loadImage(path, &detail);
    if (image && !image->isNull()) {
        if (!imageSizeAllowed(image->width(), image->height()) || !detail.reason.isEmpty())
            std::abort();
    } else if (detail.reason.isEmpty()) {
        std::abort();
    }
    return 0;
}
