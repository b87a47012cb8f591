/*
 * Installs Qt prompt boxes for the start-up and the window run, then uninstalls them before the
 * prompts object goes out of scope.
 */
#include <QApplication>

#include "configure/halvorine_configure_app.h"
#include "configure/qt_prompts.h"
#include "platform/prompts.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QtPrompts prompts;
  platform::InstallPrompts(&prompts);
  TheApp().InitInstance();
  platform::InstallPrompts(nullptr);
  return 0;
}
