// Returning the carriage to its home position.
#pragma once

#include "device/Device.h"

namespace kvr {

// The export CarriageHome: open, initialise, home, close.
int CarriageHome(Device& device);
// Homes the carriage of an open, initialised device.
int HomeCarriage(Device& device);

}  // namespace kvr
