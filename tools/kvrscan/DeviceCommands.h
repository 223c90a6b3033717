// The commands that use the scanner outside a scan: --home, --key, --test, -L.
#pragma once

namespace kvrscan {

// The library's lock is held by another client: says "scanner busy" when the
// scanner this run uses is there (the virtual one, or one plugged into USB
// or not known not to be), else "no scanner found". The lock is taken by
// clients of the virtual scanner too, so it alone does not tell.
void ReportHeld();

// Each returns kvrscan's exit status.
int RunHome();
int RunKey();
int RunTest();

// Lists the scanner in scanimage's form when one answers; `simulated` names
// the virtual scanner.
int RunListDevices(bool simulated);

}  // namespace kvrscan
