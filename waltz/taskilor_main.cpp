/*
 * Passes the waltz's program description to the launcher, whose result becomes the exit status.
 */
#include "app/launcher.h"
#include "waltz/taskilor.h"

int main(int argc, char** argv) { return app::launch(argc, argv, waltz::taskilor_program()); }
