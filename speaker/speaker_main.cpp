/*
 * Hands the process's arguments to run_speaker and exits with its result.
 */
#include "speaker/command.h"

int main(int argc, char** argv) { return speaker::run_speaker(argc, argv); }
