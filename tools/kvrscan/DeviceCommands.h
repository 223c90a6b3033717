// The commands that use the scanner outside a scan: --home, --key, --test.
#pragma once

namespace kvrscan {

// Each returns kvrscan's exit status.
int RunHome();
int RunKey();
int RunTest();

}  // namespace kvrscan
