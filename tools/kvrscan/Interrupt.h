// Ctrl-C and termination requests: they only set a flag, which the scan's
// progress callback turns into a cancel so that the scan still ends cleanly.
#pragma once

namespace kvrscan {

// Catches the first Ctrl-C or termination request (SIGINT, SIGTERM; Ctrl-C,
// Ctrl-Break on Windows); a second one ends the process the default way. A
// closed pipe becomes a write error (SIGPIPE is ignored).
void InstallInterruptHandlers();

// True once an interrupt has arrived.
bool Interrupted();

}  // namespace kvrscan
