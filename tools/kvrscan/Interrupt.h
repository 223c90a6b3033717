// Ctrl-C and termination requests: they only set a flag, which the scan's
// progress callback turns into a cancel so that the scan still ends cleanly.
#pragma once

namespace kvrscan {

// Catches SIGINT and SIGTERM (once each; a second one ends the process the
// default way) and ignores SIGPIPE, so a closed pipe becomes a write error.
void InstallInterruptHandlers();

// True once SIGINT or SIGTERM has arrived.
bool Interrupted();

}  // namespace kvrscan
