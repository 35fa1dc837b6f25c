/*
 * Starts the launcher with the waltz's program description and returns its result.
 */
#include "app/launcher.h"
#include "waltz/morvante.h"

int main(int argc, char** argv) { return app::launch(argc, argv, waltz::morvante_program()); }
