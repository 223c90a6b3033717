// The commands that use the scanner outside a scan: --home, --key, --test, -L.
#pragma once

namespace kvrscan {

// Each returns kvrscan's exit status.
int RunHome();
int RunKey();
int RunTest();

// Lists the scanner in scanimage's form when one answers; `simulated` names
// the virtual scanner.
int RunListDevices(bool simulated);

}  // namespace kvrscan
