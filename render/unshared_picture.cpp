#include "render/unshared_picture.h"

#include <QColorSpace>
#include <QStringList>

#include <cstdint>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// A picture of many megabytes (a document-size canvas) is offered transparent huge pages
// where the system gives them on request: its first writes then fault in one page for every
// 2 MiB rather than for every 4 KiB, and its release has as few to free. Only the whole huge
// pages inside the buffer are named, before any byte of it is written; the hint changes no
// byte, and a system that declines it leaves everything as it was.
void offerHugePages(QImage& fresh)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(fresh.bits());
    const std::uintptr_t end = begin + std::uintptr_t(fresh.sizeInBytes());
    const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = end & ~(huge - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)fresh;
#endif
}

} // namespace

QImage unsetLike(const QImage& picture)
{
    QImage fresh(picture.size(), picture.format());
    if (fresh.isNull())
        return fresh;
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
