#include "configure/print_canvas.h"

PrintRect ComputePrintArea(const PageMetrics& metrics) {
  PrintRect area;
  area.left = metrics.physical_offset_x + 5;
  area.top = metrics.physical_offset_y + 5;
  area.right = metrics.physical_width - area.left - 40;
  area.bottom = metrics.physical_height - area.top - 5;
  return area;
}
