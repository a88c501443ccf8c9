#pragma once
// Layout of a text object once it has been read: the outline of a straight text, or the
// place of every character of a text that follows a path.
struct VectorObject;

// Straight text: rebuilds the 5-point outline from the corners, rotated by textAngle about
// textCenter truncated to whole pixels, each coordinate truncated to an integer. Text on a path: places the glyph centres along
// the path one after another; characters beyond the path's end stay unplaced.
void layoutText(VectorObject& object);
