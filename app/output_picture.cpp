#include "app/output_picture.h"

#include <QFileInfo>
#include <QSaveFile>

bool writePictureWhole(const QImage& image, const QString& path, int quality)
{
    if (image.isNull())
        return false;
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (format.isEmpty())
        return false;
    // QSaveFile writes a temporary file in the target's own folder, so the final rename
    // never crosses file systems and either replaces the old file or leaves it alone.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!image.save(&file, format.constData(), quality)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
