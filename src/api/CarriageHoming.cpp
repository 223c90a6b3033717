#include "api/CarriageHoming.h"

namespace kvr {

int CarriageHome() { return 0; }
int HomeCarriage() { return 0; }

}  // namespace kvr
