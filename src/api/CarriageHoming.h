// Returning the carriage to its home position.
#pragma once

namespace kvr {

// The export CarriageHome: open, initialise, home, close.
int CarriageHome();
// Homes the carriage of an open, initialised device.
int HomeCarriage();

}  // namespace kvr
