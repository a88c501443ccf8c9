// The JSON body of a render request becomes the items of a request text, or a 400 reason.
#include "server/render_request.h"

#include <gtest/gtest.h>

namespace {

// Passes JSON bodies to parseRenderRequest and checks both outcomes: true with a filled
// RenderRequest, or false with a reason text. Accepted bodies are compared field by field, with
// each design flattened to a FILE;DPI;LAYER;GRIDS string and defaults showing where the body is
// silent. Refused bodies are matched on a part of the reason, enough to show which entry was
// blamed.
TEST(RenderRequest, BodyBecomesTheRequestsItems)
{
    const struct {
        const char* name;
        const char* body;
        // One string per design, with the grid numbers joined by commas. The body's 2.0 is
        // expected as 2, so a whole number written with a decimal point still counts as an
        // integer.
        QStringList items;
        int width, height;
        bool png;
        // 75 is expected wherever the body names no quality. The 1 in the last case is accepted as
        // given, while the malformed bodies below have 0 refused.
        int quality;
    } cases[] = {
        {"the sample request",
         R"({"document": "sample.qlw", "designs": [{"file": "stripes.tex", "dpi": 150, "layer": 0, "grids": [0, 1]},
             {"file": "damask.png", "dpi": 0, "layer": 1, "grids": [0]}], "width": 800, "height": 600})",
         {QStringLiteral("stripes.tex;150;0;0,1"), QStringLiteral("damask.png;0;1;0")},
         800,
         600,
         false,
         75},
        {"dpi absent is 0, sizes absent the document's own",
         R"({"document": "a.qlw", "designs": [{"file": "sub/silk.tex", "layer": 2, "grids": [3]}]})",
         {QStringLiteral("sub/silk.tex;0;2;3")},
         0,
         0,
         false,
         75},
        {"grid and layer numbers go through as the job runner takes them",
         R"({"document": "a.qlw", "designs": [{"file": "s.tex", "dpi": 900, "layer": -1, "grids": [-4, 9, 2.0]}]})",
         {QStringLiteral("s.tex;900;-1;-4,9,2")},
         0,
         0,
         false,
         75},
        {"a % in a name is text, not a place-marker",
         R"({"document": "a.qlw", "designs": [{"file": "50%2 silk.png", "layer": 0, "grids": [0]}]})",
         {QStringLiteral("50%2 silk.png;0;0;0")},
         0,
         0,
         false,
         75},
        {"png at another quality, no designs",
         R"({"document": "a.qlw", "format": "png", "quality": 1})",
         {},
         0,
         0,
         true,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new request for each case, so a size or format set by one body cannot pass for
        // another's default.
        RenderRequest request;
        QString reason;
        ASSERT_TRUE(parseRenderRequest(c.body, request, reason)) << reason.toStdString();
        EXPECT_EQ(request.designItems, c.items);
        EXPECT_EQ(request.width, c.width);
        EXPECT_EQ(request.height, c.height);
        EXPECT_EQ(request.png, c.png);
        EXPECT_EQ(request.quality, c.quality);
    }
}

// A fault inside a design must be located by index and field: a first design without a layer gives
// designs[0].layer. A width of 70000 is blamed on the width, whereas 40000 by 40000 is refused
// with the picture limits as the reason.
TEST(RenderRequest, MalformedBodiesGiveTheirReason)
{
    const struct {
        const char* body;
        const char* reasonPart;
    } cases[] = {
        {"", "not JSON"},
        {R"({"document": "a.qlw",})", "not JSON"},
        {R"(["a.qlw"])", "JSON object"},
        {R"({"designs": []})", "\"document\""},
        {R"({"document": 7})", "\"document\""},
        {R"({"document": "a.qlw", "designs": {}})", "\"designs\""},
        {R"({"document": "a.qlw", "designs": [7]})", "designs[0]"},
        {R"({"document": "a.qlw", "designs": [{"layer": 0, "grids": [0]}]})", "designs[0].file"},
        {R"({"document": "a.qlw", "designs": [{"file": "s.tex", "grids": [0]}]})", "designs[0].layer"},
        {R"({"document": "a.qlw", "designs": [{"file": "s.tex", "layer": 0.5, "grids": [0]}]})",
         "designs[0].layer"},
        {R"({"document": "a.qlw", "designs": [{"file": "s.tex", "layer": 0, "grids": "0,1"}]})",
         "designs[0].grids"},
        {R"({"document": "a.qlw", "designs": [{"file": "s.tex", "layer": 0, "grids": ["0"]}]})", "integers"},
        {R"({"document": "a.qlw", "designs": [{"file": "s.tex", "dpi": "150", "layer": 0, "grids": [0]}]})",
         "dpi"},
        {R"({"document": "a.qlw", "designs": [{"file": "s.tex", "dpi": 1e12, "layer": 0, "grids": [0]}]})",
         "dpi"},
        {R"({"document": "a.qlw", "width": 70000})", "\"width\""},
        {R"({"document": "a.qlw", "width": 40000, "height": 40000})", "picture limits"},
        {R"({"document": "a.qlw", "quality": 0})", "\"quality\""},
        {R"({"document": "a.qlw", "format": "JPEG"})", "\"format\""},
    };
    for (const auto& c : cases) {
        // The table has no name column, so the body itself tells the cases apart in a failure
        // message.
        SCOPED_TRACE(c.body);
        RenderRequest request;
        QString reason;
        EXPECT_FALSE(parseRenderRequest(c.body, request, reason));
        EXPECT_TRUE(reason.contains(QLatin1String(c.reasonPart))) << reason.toStdString();
    }
}

} // namespace
