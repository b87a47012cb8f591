// The About box of the device list window: caption, the program's icon, three pictures and an
// OK button.
//
// User-interface thread only.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};
