/*
 * Runs the program on the command line, returning run_program's status.
 */
#include "cli/entry.h"

int main(int argc, char** argv) { return quorvex::run_program(argc, argv); }
