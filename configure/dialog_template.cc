/*
 * Turns template coordinates in dialog units into pixels and builds the labels for template texts
 * and built-in bitmaps. A bitmap label first makes sure the picture resource is registered, then
 * loads ":/bitmaps/<number>.png". A missing picture leaves the label empty. TemplateLabel enlarges
 * its rectangle so the text fits.
 */
#include "configure/dialog_template.h"

#include <QLabel>
#include <QPixmap>
#include <algorithm>

// Outside any namespace: the resource's initialiser is declared where this is expanded.
static void EnsureDialogPictures() {
  // The lambda runs on first use only, so the resource is registered once however many pictures
  // load.
  static const bool registered = [] {
    // The pictures live in a static library; this reference keeps them linked in.
    Q_INIT_RESOURCE(dialogs);
    return true;
  }();
  (void)registered;
}

QRect DialogUnits(int x, int y, int width, int height) {
  // Integer arithmetic truncates: (10, 10, 62, 14) gives (15, 16, 93, 22).
  return QRect(x * 3 / 2, y * 13 / 8, width * 3 / 2, height * 13 / 8);
}

QFont DialogFont() {
  QFont font;
  font.setPixelSize(11);
  return font;
}

// The picture of bitmap `number`; null when it is not built in.
static QPixmap LoadBitmap(int number) {
  EnsureDialogPictures();
  return QPixmap(QString(":/bitmaps/%1.png").arg(number));
}

static QLabel* BitmapLabel(int number, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Each picture label can be found by name, e.g. "bitmap171".
  label->setObjectName(QString("bitmap%1").arg(number));
  return label;
}

QLabel* TemplateBitmap(int number, const QRect& rect, QWidget* parent) {
  QLabel* label = BitmapLabel(number, parent);
  const QRect pixels = DialogUnits(rect.x(), rect.y(), rect.width(), rect.height());
  label->setGeometry(pixels);
  const QPixmap pixmap = LoadBitmap(number);
  if (!pixmap.isNull()) {
    // The aspect ratio is ignored so the picture fills the template rectangle exactly.
    label->setPixmap(pixmap.scaled(pixels.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  }
  return label;
}

QLabel* DialogBitmap(int number, QWidget* parent) {
  QLabel* label = BitmapLabel(number, parent);
  const QPixmap pixmap = LoadBitmap(number);
  if (!pixmap.isNull()) label->setPixmap(pixmap);
  return label;
}

QLabel* TemplateLabel(const QString& text, const QRect& units, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QRect pixels = DialogUnits(units.x(), units.y(), units.width(), units.height());
  // The rectangle only grows, never shrinks: the template size is a minimum.
  if (units.height() <= 12) {
    pixels.setWidth(std::max(pixels.width(), label->sizeHint().width()));
  } else {
    label->setWordWrap(true);
    pixels.setHeight(std::max(pixels.height(), label->heightForWidth(pixels.width())));
  }
  label->setGeometry(pixels);
  return label;
}
