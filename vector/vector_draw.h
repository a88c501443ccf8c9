#pragma once
// The vector overlay of one job: its object store and the VectorDraw that reads it.
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>

class QDataStream;
class TN3D;
struct VectorObject;

// The job's object store. Owns its objects; the mapping document renders from `objects`
// through its own reference to that list.
struct VectorLayerSet {
    VectorLayerSet() = default;
    ~VectorLayerSet();
    VectorLayerSet(const VectorLayerSet&) = delete;
    VectorLayerSet& operator=(const VectorLayerSet&) = delete;

    // The i-th object, or none outside the list.
    VectorObject* objectAt(int i) const;
    // Deletes every object of every list.
    void clear();
    // The editor display state after a read: the three display switches on, the rest off
    // or -1. In this state none of it changes what is drawn.
    void resetEditorState();

    QList<VectorObject*> objects; // drawing order; owned
    // Editor lists; the render path leaves them empty.
    QList<VectorObject*> selection;
    QList<VectorObject*> clipboard;
    QList<VectorObject*> undoObjects;
    // Editor display state.
    std::uint8_t showShapes = 1;
    std::uint8_t showTexts = 1;
    std::uint8_t showMotives = 1;
    std::uint8_t showLinks = 0;
    std::uint8_t showPoints = 0;
    std::uint8_t showBoxes = 0;
    std::uint8_t editing = 0;
    std::int32_t activeTool = -1;
    std::int32_t selectedObject = -1;
    std::int32_t hoverObject = -1;
    std::int32_t activePoint = -1;
};

// One per job. Construction and destruction remove the editor's scratch file "vector.dat"
// from the per-user settings folder; the folder is passed in because the overlay knows
// nothing of where the application keeps its settings.
class VectorDraw : public QObject {
    Q_OBJECT

public:
    // An empty folder removes nothing.
    explicit VectorDraw(const QString& settingsFolder, QObject* parent = nullptr);
    ~VectorDraw() override;

    QString settingsFolder() const { return folder; }

    // Reads the vector block of a document file from the stream's position into the store's
    // object list; false when the block was cut short (the objects read before stay).
    bool read(QDataStream& stream);
    // Writes the store's objects as a vector block of the newest layout.
    bool write(QDataStream& stream) const;

    TN3D* document = nullptr;        // set by the job runner right after construction
    VectorLayerSet* store = nullptr; // set by the job runner; not owned

private:
    void removeScratchFile() const;

    QString folder;
};
