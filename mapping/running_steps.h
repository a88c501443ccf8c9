#pragma once
// The running steps of the texture sampler along an interior run of a row: the texel
// distance to a neighbour that the footprint keeps at least, carried from pixel to pixel.
#include <cstdlib>

namespace warp {

// The steps before each of the m pixels of a run and after it, in order. Each step is the
// candidate of largest magnitude so far among the step before the run and every pixel's
// right and left differences across (in that order, a later one winning a tie), and down
// among the step before and the left differences down. dl, dr and dly are the left and right
// differences across and the left difference down of each pixel.
inline void runningSteps(int m, const int* dl, const int* dr, const int* dly, int startX, int startY,
                         int* __restrict sx, int* __restrict sy, int& stepX, int& stepY)
{
    int runX = startX, runY = startY;
    int sizeX = std::abs(runX), sizeY = std::abs(runY);
    for (int k = 0; k < m; ++k) {
        sx[k] = runX;
        sy[k] = runY;
        const int left = dl[k], right0 = dr[k], leftY = dly[k];
        const int sizeLeft = std::abs(left), sizeRight0 = std::abs(right0);
        const bool keep = sizeRight0 < sizeX;
        const int right = keep ? runX : right0;
        const int sizeRight = keep ? sizeX : sizeRight0;
        const bool wider = sizeRight > sizeLeft;
        runX = wider ? right : left;
        sizeX = wider ? sizeRight : sizeLeft;
        const int sizeLeftY = std::abs(leftY);
        const bool keepY = sizeLeftY < sizeY;
        runY = keepY ? runY : leftY;
        sizeY = keepY ? sizeY : sizeLeftY;
    }
    stepX = runX;
    stepY = runY;
}

// The steps after a run of m pixels when the steps before it and every difference in it are
// -1, 0 or 1: the largest magnitude is then 1 if any candidate has it, and the step is the
// latest such candidate, found from the end; with none, every difference is 0 and the step
// before the run stays. cX and cY are the texel positions of the run (with one more on each
// side across).
inline void stepsAfterSmallRun(const int* cX, const int* cY, int m, int& stepX, int& stepY)
{
    for (int k = m - 1; k >= 0; --k) {
        const int left = cX[k] - cX[k - 1], right = cX[k + 1] - cX[k];
        if ((left | right) != 0) {
            stepX = left != 0 ? left : right;
            break;
        }
    }
    for (int k = m - 1; k >= 0; --k)
        if (cY[k] != cY[k - 1]) {
            stepY = cY[k] - cY[k - 1];
            break;
        }
}

} // namespace warp
