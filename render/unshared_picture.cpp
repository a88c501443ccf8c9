#include "render/unshared_picture.h"

#include <QColorSpace>
#include <QStringList>

#include "document/huge_pages.h"

QImage unsetLike(const QImage& picture)
{
    QImage fresh(picture.size(), picture.format());
    if (fresh.isNull())
        return fresh;
    // A document-size canvas is written whole next: its pages are faulted in as huge ones.
    offerHugePages(fresh);
    if (!picture.colorTable().isEmpty())
        fresh.setColorTable(picture.colorTable());
    fresh.setDotsPerMeterX(picture.dotsPerMeterX());
    fresh.setDotsPerMeterY(picture.dotsPerMeterY());
    fresh.setOffset(picture.offset());
    fresh.setDevicePixelRatio(picture.devicePixelRatio());
    fresh.setColorSpace(picture.colorSpace());
    for (const QString& key : picture.textKeys())
        fresh.setText(key, picture.text(key));
    return fresh;
}

void ownForOverwrite(QImage& picture)
{
    if (picture.isNull() || picture.isDetached())
        return;
    QImage fresh = unsetLike(picture);
    if (!fresh.isNull())
        picture = std::move(fresh);
}
