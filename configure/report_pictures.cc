#include "configure/report_pictures.h"

#include <QString>

// The resources live in a static library: nothing would pull their object file into a
// program unless it is referenced. Outside any namespace, as the macro requires.
static void EnsureResources() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(reports);
    return true;
  }();
  (void)registered;
}

namespace {

QString ResourcePath(ReportPicture picture) {
  switch (picture) {
    case ReportPicture::kLogo:
      return QStringLiteral(":/reports/report_logo.png");
    case ReportPicture::kBellMagenta:
      return QStringLiteral(":/reports/bell_magenta.png");
    case ReportPicture::kBellYellow:
      return QStringLiteral(":/reports/bell_yellow.png");
    case ReportPicture::kBellBlue:
      return QStringLiteral(":/reports/bell_blue.png");
  }
  return {};
}

}  // namespace

QImage LoadReportPicture(ReportPicture picture) {
  EnsureResources();
  QString path = ResourcePath(picture);
  if (path.isEmpty()) return {};
  return QImage(path);
}
