#include "document/document.h"

TN3D::TN3D(QObject* parent) : QObject(parent) {}

TN3D::~TN3D() = default;

TLayer* TN3D::selectedLayer() const
{
    if (selectedLayerIndex < 0 || std::size_t(selectedLayerIndex) >= layers.size())
        return nullptr;
    return layers[std::size_t(selectedLayerIndex)].get();
}

Data3D3* TN3D::selected() const
{
    TLayer* layer = selectedLayer();
    if (!layer || layer->selectedGrid < 0 || std::size_t(layer->selectedGrid) >= layer->grids.size())
        return nullptr;
    return layer->grids[std::size_t(layer->selectedGrid)].get();
}
