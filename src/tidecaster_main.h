// The program's entry: command line, start-up order, shutdown and exit status.
#pragma once

namespace tidecaster::TidecasterMain {

// Runs the program and returns its exit status.
int main(int argc, char** argv);

}  // namespace tidecaster::TidecasterMain
