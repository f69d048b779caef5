/*
 * Hands the command line to RunProgram, whose result becomes the exit code.
 */
#include "app/shell.h"

int main(int argc, char** argv) { return kalimbor::app::RunProgram(argc, argv); }
