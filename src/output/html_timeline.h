#pragma once

#include <cstddef>
#include <string>

#include "output/html_page_model.h"

namespace qel::output {

// Up to this many targets, the timeline draws a row for each with a bar per component split into
// its steps; a larger fleet gets this many rows at most, each for consecutive targets, with a bar
// per component of each: a page of 10,000 targets stays light enough to scroll.
inline constexpr std::size_t kTimelineRows = 1000;

// The timeline of the run as inline SVG: a row per target (class "row"), its steps coloured by
// verdict, and lines where deployments and batches started and where the run halted.
std::string timelineSvg(const PageModel& model);

}  // namespace qel::output
