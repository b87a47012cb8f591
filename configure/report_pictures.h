// The pictures of the printed reports, built into the utility as Qt resources
// (resources/reports.qrc).
#pragma once

#include <QImage>

#include "configure/print_canvas.h"

// The picture as stored: the logo and the magenta bell in 24-bit colour, the yellow and the
// blue bell with a palette. A null image when the resource cannot be loaded. Needs no
// QGuiApplication; call from the thread that prints.
QImage LoadReportPicture(ReportPicture picture);
