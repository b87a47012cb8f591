// The print dialog of the reports: a printer (or a PDF file) and a copy count, but no choice of
// pages: every report prints whole, so neither a page range nor a selection is offered.
//
// User-interface thread only.
#pragma once

#include <QPrintDialog>

class QPrinter;

class ReportPrintDialog : public QPrintDialog {
  Q_OBJECT

 public:
  // A dialog for `printer` (not owned; it must outlive the dialog), owned by `parent` (may be
  // null) while it is shown.
  ReportPrintDialog(QPrinter* printer, QWidget* parent);

  // Shows or hides the dialog; shown, the print-range group stays hidden.
  void setVisible(bool visible) override;
};
