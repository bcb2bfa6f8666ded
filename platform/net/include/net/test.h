// Test hooks of the Winsock layer.
#pragma once

namespace winsock {

// WSAStartup fails with this error from now on (0: starts again).
void WSATestFailStartup(int error);
// Sockets that are open now.
unsigned WSATestOpenSockets();

}  // namespace winsock
