/*
 * Derives the reports' layout rectangle from the printer's page metrics, filling in a zero
 * printable size from the paper and its offsets.
 */
#include "configure/print_canvas.h"

#include <algorithm>

PrintRect ComputePrintArea(const PageMetrics& metrics) {
  const int32_t printable_width = metrics.printable_width > 0
                                      ? metrics.printable_width
                                      : metrics.physical_width - 2 * metrics.physical_offset_x;
  const int32_t printable_height = metrics.printable_height > 0
                                       ? metrics.printable_height
                                       : metrics.physical_height - 2 * metrics.physical_offset_y;
  PrintRect area;
  area.left = metrics.physical_offset_x + 5;
  area.top = metrics.physical_offset_y + 5;
  // Example: offset 50, paper 5100 wide, printable width 0 gives printable 5000, left 55 and right
  // min(5100 - 55 - 40, 5000 - 55) = 4945.
  area.right = std::min(metrics.physical_width - area.left - 40, printable_width - area.left);
  area.bottom = std::min(metrics.physical_height - area.top - 5, printable_height - area.top);
  return area;
}
