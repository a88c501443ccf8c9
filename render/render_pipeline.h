#pragma once
// The document's render: the canvas starts as the photograph (or white), the photograph's
// background is found, and every visible layer is composed onto the canvas in list order.
class TN3D;

// Renders the document into its canvas. False, with nothing changed, when `photo` or
// `canvas` (or a present `retouchedPhoto`) is not a 32-bit image of the document's
// positive size: the caller then writes nothing rather than a wrong picture.
bool renderDocument(TN3D& document);

// Makes TN3D::render run renderDocument. The document library cannot call into this one
// directly, so every program (and test) that renders calls this once at start.
void installRenderPipeline();
