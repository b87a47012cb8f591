// Placing the utility's own dialogs from their templates: positions and sizes in dialog
// units of the 8-point dialog font turned into pixels, and the pictures of resources/
// (resources/dialogs.qrc, under ":/bitmaps/<number>.png").
//
// User-interface thread only.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

class QLabel;
class QWidget;

// A template rectangle (dialog units) in pixels: 1.5 pixels per horizontal unit, 1.625 per
// vertical unit.
QRect DialogUnits(int x, int y, int width, int height);

// The templates' 8-point dialog font at 96 dots per inch: 11 pixels high, so texts fit the
// template's sizes.
QFont DialogFont();

// A label showing bitmap `number` scaled to `rect` (dialog units); an empty label when the
// picture is not built in. The label belongs to `parent`.
QLabel* TemplateBitmap(int number, const QRect& rect, QWidget* parent);

// A label showing bitmap `number` at its own size, for dialogs placed by Qt layouts; an empty
// label when the picture is not built in. The label belongs to `parent`.
QLabel* DialogBitmap(int number, QWidget* parent);

// A label of a dialog template at `units` (dialog units), owned by `parent`. Our fonts are wider
// than the template's, so a one-line label (12 units high or less) grows to its text instead of
// wrapping, and a taller label wraps and grows downwards.
QLabel* TemplateLabel(const QString& text, const QRect& units, QWidget* parent);
