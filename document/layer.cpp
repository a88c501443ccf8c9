#include "document/layer.h"

#include <cmath>

TLayer::TLayer(QObject* parent)
    : QObject(parent), shadowDirX(std::cos(5.497787143782138)), shadowDirY(std::sin(5.497787143782138))
{
}

TLayer::~TLayer() = default;
