/* Hooks of the launcher helper for tests. Not for programs. */
#ifndef ORV_SHELL_TEST_H
#define ORV_SHELL_TEST_H

#include <string>

namespace shell {

/* DesktopOpener gives Path from now on (a recording stand-in, so that no
 * file browser or web browser is started); empty: the desktop's own again. */
void TestSetDesktopOpener(const std::string &path);

} // namespace shell

#endif
