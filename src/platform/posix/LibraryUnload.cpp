// POSIX realisation of the unload hook: a destructor of the shared object.
#include "platform/LibraryUnload.h"

namespace {
__attribute__((destructor)) void RunAtUnload() { kvr::platform::RunLibraryUnload(true); }
}  // namespace
