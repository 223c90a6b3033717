// The figures table of `make bench` (see Figures.cpp).
#pragma once

namespace kvrbench {

// argv[2], when given, is the number of runs of each whole A4 scan (the
// fastest counts); default 3.
int RunFigures(int argc, char** argv);

}  // namespace kvrbench
