/*
 * Builds the About box as a fixed-size dialog with its pictures and OK button placed in dialog
 * units. The OK button is the default button and accepts the dialog.
 */
#include "configure/about_dlg.h"

#include <QPushButton>

#include "configure/dialog_template.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("aboutDlg");
  setWindowTitle("About Halvorine Server Configuration Utility");
  setFont(DialogFont());
  // Only the rectangle's size is used, and the window is fixed to it.
  setFixedSize(DialogUnits(0, 0, 270, 120).size());
  TemplateBitmap(145, QRect(8, 8, 21, 20), this);
  TemplateBitmap(149, QRect(40, 8, 160, 44), this);
  TemplateBitmap(171, QRect(8, 58, 254, 8), this);
  TemplateBitmap(173, QRect(40, 70, 120, 25), this);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("okButton");
  ok->setGeometry(DialogUnits(208, 98, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
