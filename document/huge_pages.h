#pragma once
// Transparent huge pages for the document-size pictures a render writes first.
#include <QImage>

// Offers the whole 2 MiB pages inside the buffer of `fresh` as huge pages where the system
// gives them on request. Called before any byte of a fresh picture of many megabytes is
// written, it lets the first writes fault in one page for every 2 MiB rather than for every
// 4 KiB, and the release free as few. The hint changes no byte; a small picture, a system
// without the hint or one that declines it leaves everything as it was.
void offerHugePages(QImage& fresh);
