/*
 * Describes a picture file from two sides: what the toolkit reads in its header, and what the
 * program's own loader makes of it. describePicture gathers both into one PictureInfo, and the
 * text and JSON functions only format that record without touching the file again. The two sides
 * can disagree, as when the toolkit does not know a format that the loader decodes, so the header
 * values are kept apart from the loaded ones. Unknown values travel as empty, invalid or 0 and are
 * turned into words or JSON nulls only at the end.
 */
#include "tools/picture_info.h"

#include "app/render_job.h"

#include <QImageReader>
#include <QPixelFormat>

#include <algorithm>

namespace {

// A format without a name of its own is shown by its enum number, so Format_RGB16 comes out as
// "format 7".
QString formatName(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return QStringLiteral("mono");
    case QImage::Format_Indexed8:
        return QStringLiteral("indexed8");
    case QImage::Format_Grayscale8:
        return QStringLiteral("grey8");
    case QImage::Format_RGB32:
        return QStringLiteral("RGB32");
    case QImage::Format_ARGB32:
        return QStringLiteral("ARGB32");
    case QImage::Format_ARGB32_Premultiplied:
        return QStringLiteral("ARGB32 premultiplied");
    case QImage::Format_RGB888:
        return QStringLiteral("RGB888");
    default:
        return QStringLiteral("format %1").arg(int(format));
    }
}

// An invalid format gives 0, the value both output functions take as "not stated"; RGB888 gives
// 24.
int depthOf(QImage::Format format)
{
    return format == QImage::Format_Invalid ? 0 : int(QImage::toPixelFormat(format).bitsPerPixel());
}

} // namespace

// The switch has no default, so a compiler that checks enum switches can point out a route added
// later. The return after it serves only values outside the enum.
const char* imageRouteName(ImageLoadDetail::Route route)
{
    switch (route) {
    case ImageLoadDetail::Route::toolkit:
        return "toolkit reader";
    case ImageLoadDetail::Route::design:
        return "design reader";
    case ImageLoadDetail::Route::library:
        return "imaging library";
    }
    return "";
}

const char* imageRouteKey(ImageLoadDetail::Route route)
{
    switch (route) {
    case ImageLoadDetail::Route::toolkit:
        return "toolkit";
    case ImageLoadDetail::Route::design:
        return "design";
    case ImageLoadDetail::Route::library:
        return "library";
    }
    return "";
}

// A code of 0 means there is none to show. Otherwise it is padded to eight hex digits, so code 5
// with the reason "no picture" reads "result 0x00000005: no picture". The reason is inserted last,
// so percent signs in it are not taken for placeholders.
QString loadFailureText(const ImageLoadDetail& detail)
{
    QString why = detail.reason.isEmpty() ? QStringLiteral("no picture") : detail.reason;
    if (detail.code != 0)
        why = QStringLiteral("result 0x%1: %2").arg(detail.code, 8, 16, QLatin1Char('0')).arg(why);
    return why;
}

PictureInfo describePicture(const QString& path)
{
    PictureInfo info;
    info.route = imageRouteOf(path);
    {
        // The header only: the toolkit peeks at the content, whatever the suffix says.
        QImageReader reader(path);
        // Must come before the first question to the reader, since that is when it picks the
        // handler for the file.
        reader.setDecideFormatFromContent(true);
        info.format = QString::fromLatin1(reader.format());
        info.headerSize = reader.size();
        info.headerDepth = depthOf(reader.imageFormat());
        // The toolkit answers 0 when the format cannot count its pictures and -1 on an error; both
        // become 0, which means unknown.
        info.frames = std::max(reader.imageCount(), 0);
    }
    const std::optional<QImage> image = loadImage(path, &info.detail);
    // On failure the fields for the loaded picture keep their defaults and info.detail holds the
    // reason, so callers must test loaded before using them.
    info.loaded = image && !image->isNull();
    if (!info.loaded)
        return info;
    info.size = image->size();
    info.depth = image->depth();
    info.pictureFormat = formatName(image->format());
    // An inch is 0.0254 m, and adding 0.5 rounds to the nearest whole number: 11811 dots per metre
    // give 299.9994, shown as 300 and not 299.
    info.dpiX = int(image->dotsPerMeterX() * 0.0254 + 0.5);
    info.dpiY = int(image->dotsPerMeterY() * 0.0254 + 0.5);
    info.designDpi = designResolution(0, image->dotsPerMeterX());
    return info;
}

QString pictureInfoText(const QString& path, const PictureInfo& info)
{
    QString text = path + QLatin1Char('\n');
    auto line = [&](const char* key, const QString& value) {
        // The negative width pads on the right, so the values line up. "resolution:" is 11
        // characters and just fits; a longer key would push its value out of the column.
        text += QStringLiteral("%1 %2\n").arg(QLatin1String(key) + QLatin1Char(':'), -11).arg(value);
    };
    line("route", QLatin1String(imageRouteName(info.route)));
    line("format", info.format.isEmpty() ? QStringLiteral("not known to the toolkit") : info.format);
    const QSize size = info.loaded ? info.size : info.headerSize;
    line("size", size.isValid() ? QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())
                                : QStringLiteral("unknown"));
    // Stored and loaded depth may differ, so both are shown, as in "8 bits per pixel by its
    // header; loaded as ARGB32 (32 bits)".
    QString depth = info.headerDepth > 0
                        ? QStringLiteral("%1 bits per pixel by its header").arg(info.headerDepth)
                        : QStringLiteral("not stated");
    if (info.loaded)
        depth += QStringLiteral("; loaded as %1 (%2 bits)").arg(info.pictureFormat).arg(info.depth);
    line("depth", depth);
    line("frames", info.frames == 0   ? QStringLiteral("unknown")
                   : info.frames == 1 ? QStringLiteral("1")
                                      : QStringLiteral("%1 (the first is used)").arg(info.frames));
    if (info.loaded)
        line("resolution", QStringLiteral("%1 x %2 dpi (a design item with resolution 0 takes %3)")
                               .arg(info.dpiX)
                               .arg(info.dpiY)
                               .arg(info.designDpi));
    else
        line("loaded", QStringLiteral("no: %1").arg(loadFailureText(info.detail)));
    return text;
}

QJsonObject pictureInfoJson(const QString& path, const PictureInfo& info)
{
    const QSize size = info.loaded ? info.size : info.headerSize;
    // Unknown values are written as null instead of being left out, so these keys are present for
    // any file.
    QJsonObject out{{"file", path},
                    {"route", imageRouteKey(info.route)},
                    {"format", info.format.isEmpty() ? QJsonValue() : QJsonValue(info.format)},
                    {"width", size.isValid() ? QJsonValue(size.width()) : QJsonValue()},
                    {"height", size.isValid() ? QJsonValue(size.height()) : QJsonValue()},
                    {"depth", info.headerDepth > 0 ? QJsonValue(info.headerDepth) : QJsonValue()},
                    {"frames", info.frames > 0 ? QJsonValue(info.frames) : QJsonValue()}};
    if (info.loaded) {
        out.insert(QStringLiteral("loaded"),
                   QJsonObject{{"format", info.pictureFormat}, {"depth", info.depth}});
        out.insert(QStringLiteral("resolution"),
                   QJsonObject{{"x", info.dpiX}, {"y", info.dpiY}, {"design", info.designDpi}});
    } else {
        // A failed load is told by null under "loaded", where a success has an object. "reason"
        // appears only here and "resolution" only on success.
        out.insert(QStringLiteral("loaded"), QJsonValue());
        out.insert(QStringLiteral("reason"), loadFailureText(info.detail));
    }
    return out;
}
