#pragma once
// Whether a vector object's outline lies on a grid: both shapes are filled into
// document-size one-bit masks and the pixels inside both are counted.
#include <QPoint>
#include <vector>

class Data3D3;

// The object outline is points[0] followed by one cubic per three points, for `count`
// points after the first. True when more than 10 pixels lie inside both the object and the
// grid's border outline.
bool overlapsGrid(const Data3D3& grid, const std::vector<QPoint>& points, int count, int width, int height);
