/*
 * Gives each thread its own stage times, all zero at first use.
 */
#include "render/render_stages.h"

RenderStageTimes& renderStageTimes()
{
    thread_local RenderStageTimes times;
    return times;
}
