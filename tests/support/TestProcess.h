// What every test process sets up before its first test, so that a test run
// never depends on what else runs on the machine.
#pragma once

namespace kvrtest {

// Points TMPDIR at a fresh directory of this process (removed when the
// process that made it ends), so that the cache files of processes running
// side by side never meet. Repeated calls keep the first directory.
void UsePrivateTemporaryDirectory();

// Moves this process into a network namespace of its own, where the
// machine-wide instance lock (an abstract Unix socket, which is per network
// namespace) can be held by no other process. As root this is a plain
// network namespace; otherwise a user namespace that maps the user to itself
// comes with it. Must run before the process starts a thread. Returns false,
// changing nothing, where namespaces are not available.
bool EnterOwnNetworkNamespace();

// Both, in the order above; when the process has its own namespace, gtest's
// temporary directory (TEST_TMPDIR) becomes the private one as well, as no
// other process shares what the tests lock there.
void IsolateTestProcess();

}  // namespace kvrtest
