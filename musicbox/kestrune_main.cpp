/*
 * Hands the command line and the KESTRUNE program to the launcher, whose result becomes the exit
 * status.
 */
#include "app/launcher.h"
#include "musicbox/kestrune.h"

int main(int argc, char** argv) { return app::launch(argc, argv, musicbox::kestrune_program()); }
