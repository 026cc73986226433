// mirel-update: the update engine on the console. Everything but the wiring is in
// updater_program.cpp.
#include "updater/updater_program.h"

int main(int argc, char** argv) {
  return mirel::updater::runUpdater(argc, argv, mirel::updater::standardConsole());
}
