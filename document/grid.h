#pragma once
// One grid record: a deformable lattice of nodes laid over a region of the photograph,
// the design draped on it, and the working state the mapping engine keeps between renders.
#include <QColor>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <array>
#include <cstdint>
#include <vector>

// 40 bytes, in exactly this layout: the document file stores the node array as a raw
// memory image.
struct GridNode {
    double x = 0;     // across, document pixels
    double y = 0;     // down, document pixels
    double z = 0;     // height, for lighting
    double light = 0; // added to the node's computed light
    std::uint8_t keyNode = 0;
    std::uint8_t padding[7] = {};
};
static_assert(sizeof(GridNode) == 40, "GridNode is stored as a raw 40-byte record");

// Fold record, in grid coordinates (x = column, y = row).
struct PointTriple {
    QPoint apex;
    QPoint second;
    QPoint third;
    std::int32_t kind = 1; // 1..4
};

class Data3D3 : public QObject {
    Q_OBJECT
    Q_PROPERTY(int xUnitCount READ readXUnitCount)
    Q_PROPERTY(int yUnitCount READ readYUnitCount)

public:
    explicit Data3D3(QObject* parent = nullptr);
    ~Data3D3() override;

    // Counts below 2 change nothing but `dirty`.
    void allocateNodes(int columns, int rows);
    // None outside the lattice.
    GridNode* nodeAt(int column, int row);
    const GridNode* nodeAt(int column, int row) const;
    void resetRegionMask(int width, int height);
    void setTexture(const QImage& image);
    // The request's entry: `designHeader` is the 32-byte design header, of which only the
    // 16-bit resolution at bytes 6-7 is read.
    void assignDesign(const QImage& image, const std::uint8_t* designHeader);
    // True when the record has a usable lattice (a node array with at least 2 x 2 nodes).
    bool hasLattice() const;
    // Whether the grid paints a design at all: its picture or its solid colour, shown.
    bool paintsDesign() const { return (!texture.isNull() || solidFill) && textureVisible; }
    // Whether any of the key colours is switched on.
    bool keyColoursOn() const;
    // Whether a relief image lights the grid.
    bool reliefOn() const { return !textureB.isNull() && textureBOn; }

    int readXUnitCount() const { return xUnitCount; }
    int readYUnitCount() const { return yUnitCount; }

    // Fields in declaration order. "None" images are null images.
    QColor tintColor = Qt::black;
    std::vector<PointTriple> pointTriples;
    std::uint8_t enabled = 1;
    std::uint8_t keyColorsActive = 0;
    QImage regionMask; // document size, bit 0 = inside
    QImage texture;    // the design; null when none
    QImage textureB;   // relief image; null when none
    std::int32_t repeatWidth = 9;
    std::int32_t repeatHeight = 9;
    double scaleX = 100.0;
    double scaleY = 100.0;
    double scaleBX = 100.0;
    double scaleBY = 100.0;
    double shadeStrength = 100.0;
    double textureBStrength = 100.0;
    std::int32_t blurRadius = 0;
    std::uint8_t textureMirrorX = 0;
    std::uint8_t textureMirrorY = 0;
    std::uint8_t textureBMirrorX = 0;
    std::uint8_t textureBMirrorY = 0;
    std::uint8_t solidFill = 0;
    std::uint8_t textureNoRepeatY = 0;
    std::uint8_t textureNoRepeatX = 0;
    std::uint8_t textureBNoRepeatY = 1;
    std::uint8_t textureBNoRepeatX = 1;
    std::uint8_t keepShade = 0;
    std::uint8_t useThreshold = 0;
    std::int32_t threshold = 128;
    QColor solidColor = Qt::lightGray;
    std::uint8_t textureBOn = 0;
    std::array<std::uint8_t, 5> keyColorOn{};
    std::array<QColor, 5> keyColors{Qt::white, Qt::white, Qt::white, Qt::white, Qt::white};
    std::array<std::int32_t, 5> keyTolerance{};
    std::array<QPoint, 4> anchorPoints{};
    std::uint8_t textureVisible = 1;
    std::uint8_t extraFlag = 0;
    std::int32_t scaleMode = 0;
    std::int32_t scaleModeB = 0;
    std::int32_t refWidth = 0;
    std::int32_t refWidthB = 0;
    double depth = 5.0;
    std::int32_t textureDpi = 0;
    std::int32_t textureBDpi = 0;
    std::int32_t photoModulation = 0;
    std::int32_t photoModulationStrength = 10;
    std::int32_t textureSlot = 0;
    QImage areaMask;         // box size, bit 1 = no design painted
    QImage areaImage;        // box size, bit 0 = inside some cell
    QImage* workA = nullptr; // borrowed from the document during a render
    QImage* workB = nullptr;
    QImage areaColor;                   // box size, 32-bit
    std::vector<std::int32_t> shadeMap; // one per box pixel, percent; empty when none
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t boxWidth = 0;
    std::int32_t boxHeight = 0;
    std::uint8_t dirty = 1;
    std::uint8_t rendered = 0;
    std::vector<GridNode> nodes; // row by row: column i, row j at j * xUnitCount + i
    std::int32_t xUnitCount = 0;
    std::int32_t yUnitCount = 0;
    std::uint8_t hasGrid = 0;
    std::array<double, 6> transform{0, 1, 0, 0, 1, 0};
    std::vector<std::uint8_t> nodeFlags;
};
Q_DECLARE_METATYPE(Data3D3*)
