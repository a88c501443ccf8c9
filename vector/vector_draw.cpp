/*
 * Manages the lifetime of the vector objects and of the editor's scratch file: the store frees its
 * objects when cleared or destroyed, and VectorDraw removes the file at both ends of its own life.
 */
#include "vector/vector_draw.h"

#include <QDir>
#include <QFile>

#include "vector/vector_object.h"

VectorLayerSet::~VectorLayerSet()
{
    clear();
}

VectorObject* VectorLayerSet::objectAt(int i) const
{
    if (i < 0 || i >= objects.size())
        return nullptr;
    return objects.at(i);
}

void VectorLayerSet::clear()
{
    // The editor lists hold references into `objects`, never objects of their own.
    selection.clear();
    clipboard.clear();
    undoObjects.clear();
    // qDeleteAll leaves the dead pointers in the list, so the list must be emptied right after.
    qDeleteAll(objects);
    objects.clear();
}

void VectorLayerSet::resetEditorState()
{
    showShapes = 1;
    showTexts = 1;
    showMotives = 1;
    showLinks = 0;
    showPoints = 0;
    showBoxes = 0;
    editing = 0;
    activeTool = -1;
    selectedObject = -1;
    hoverObject = -1;
    activePoint = -1;
}

VectorDraw::VectorDraw(const QString& settingsFolder, QObject* parent)
    : QObject(parent), folder(settingsFolder)
{
    removeScratchFile();
}

VectorDraw::~VectorDraw()
{
    removeScratchFile();
}

void VectorDraw::removeScratchFile() const
{
    // QDir reads an empty path as the current directory, where an unrelated vector.dat could be
    // lost.
    if (folder.isEmpty())
        return;
    const QString path = QDir(folder).filePath(QStringLiteral("vector.dat"));
    if (QFile::exists(path))
        QFile::remove(path);
}
