/*
 * Walks a folder tree and gives the matching files' names relative to it, sorted.
 */
#include "server/folder_listing.h"

#include <QDir>
#include <QDirIterator>

QStringList listFolder(const QString& folder, const QString& suffix)
{
    QStringList names;
    const QDir root(folder);
    if (folder.isEmpty() || !root.exists())
        return names;
    QDirIterator it(root.absolutePath(), QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    // Only matching names count towards the limit. The cut follows the iterator's order, before
    // sorting, not the alphabet.
    while (it.hasNext() && names.size() < maxListedFiles) {
        it.next();
        const QString name = root.relativeFilePath(it.filePath());
        if (!suffix.isEmpty() && !name.endsWith(suffix, Qt::CaseInsensitive))
            continue;
        names << name;
    }
    names.sort();
    return names;
}
