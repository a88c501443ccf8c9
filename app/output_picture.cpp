#include "app/output_picture.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

bool writePictureWhole(const QImage& image, const QString& path, QString* reason, int quality)
{
    auto fail = [&](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (image.isNull())
        return fail(QStringLiteral("there is no picture to write"));
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (format.isEmpty())
        return fail(QStringLiteral("the name has no suffix to choose a picture format by"));
    if (!QImageWriter::supportedImageFormats().contains(format))
        return fail(QStringLiteral("no writer for pictures of suffix '%1'").arg(QString::fromLatin1(format)));
    // QSaveFile writes a temporary file in the target's own folder, so the final rename
    // never crosses file systems and either replaces the old file or leaves it alone.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QFileInfo(folder).isDir())
            return fail(QStringLiteral("the folder %1 does not exist").arg(folder));
        return fail(file.errorString());
    }
    QImageWriter writer(&file, format);
    writer.setQuality(quality);
    if (!writer.write(image)) {
        // A failed device write says more than the encoder's own message.
        const QString why = file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}
