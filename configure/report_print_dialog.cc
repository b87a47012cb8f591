#include "configure/report_print_dialog.h"

#include <QPrinter>

ReportPrintDialog::ReportPrintDialog(QPrinter* printer, QWidget* parent)
    : QPrintDialog(printer, parent) {
  setOption(QAbstractPrintDialog::PrintToFile, true);
  setOption(QAbstractPrintDialog::PrintSelection, false);
  setOption(QAbstractPrintDialog::PrintPageRange, false);
  setOption(QAbstractPrintDialog::PrintCurrentPage, false);
}

void ReportPrintDialog::setVisible(bool visible) {
  QPrintDialog::setVisible(visible);
  if (!visible) return;
  // With CUPS, Qt shows its page-range group while showing the dialog even when the range is
  // switched off, so the group is hidden once the dialog has set it up.
  if (auto* range = findChild<QWidget*>("gbPrintRange")) range->hide();
}
