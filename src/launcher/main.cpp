/*
 * Hands the command line to run, whose result becomes the exit status.
 */
#include "launcher/launcher.h"

int main(int argc, char** argv) {
  return brisval::launcher::run(argc, argv);
}
