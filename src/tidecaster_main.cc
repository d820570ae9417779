#include "tidecaster_main.h"

namespace tidecaster::TidecasterMain {

int main(int, char**) { return 0; }

}  // namespace tidecaster::TidecasterMain
