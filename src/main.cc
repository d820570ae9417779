/*
 * Passes the process arguments on and returns the result as exit status.
 */
#include "tidecaster_main.h"

int main(int argc, char** argv) { return tidecaster::TidecasterMain::main(argc, argv); }
