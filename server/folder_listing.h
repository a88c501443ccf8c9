#pragma once
// The files of a configured folder that a request may name, as names relative to it.
#include <QString>
#include <QStringList>

// Largest number of names one listing gives; a folder with more is cut there.
constexpr int maxListedFiles = 10000;

// Regular files under `folder`, in subfolders too, with '/' between the parts of a name,
// sorted; hidden files and folders are left out. With `suffix` (".qlw"), only names that
// end in it, in any case.
QStringList listFolder(const QString& folder, const QString& suffix = QString());
