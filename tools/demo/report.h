// What the demo leaves behind: the summary table, the trace as CSV, and a
// plot of it drawn by gnuplot.
#pragma once

#include <string>
#include <vector>

#include "driver.h"

// The table of results (a non-finite error reads "n/a", never as a number),
// then the joint drift if the sequence came back home.
std::string formatSummary(const std::vector<DemoDriver::Result>& results,
                          const DemoDriver::Joints& home, const DemoDriver::Joints& end,
                          bool backHome);
// One CSV field: as it is, or in double quotes with inner quotes doubled when
// it holds a comma, a quote or a line break.
std::string csvField(const std::string& text);
// False with *error if the file cannot be written.
bool writeCsv(const std::string& path, const std::vector<DemoDriver::Row>& trace,
              const std::vector<DemoDriver::Result>& results, std::string* error);
// Runs gnuplot (no shell) on a script written next to the PNG. False with
// *error if the paths are unusable or gnuplot fails.
bool drawPlot(const std::string& csvPath, const std::string& pngPath, std::string* error);
