/* Starting programs from programs: an argument vector and an absolute
 * program path, never a shell command line or a search path. What the
 * launcher starts from its CD and what the snapshot service starts for the
 * button go through here. */
#ifndef ORV_SHELL_LAUNCH_H
#define ORV_SHELL_LAUNCH_H

#include <string>
#include <vector>

namespace shell {

/* Starts Program (an absolute path) with Arguments as its argv[1..] (argv[0]
 * is Program) in Folder (an absolute path; empty: this process's current
 * folder), detached: in a session of its own, with this process's
 * environment, standard input from /dev/null, standard output and error
 * shared, no other descriptor, no blocked signal and every signal at its
 * default action. The program is started through an intermediate process
 * that ends and is reaped at once, so the program is never this process's
 * child: it leaves no zombie behind whether it ends or stays resident, and it
 * outlives this process.
 *
 * Returns 0 once the program's image runs, or the errno that kept it from
 * starting: EINVAL for a relative program or folder path, ENOENT, EACCES,
 * ENOEXEC, ... (from changing to the folder or from the exec). */
int StartDetached(const std::string &program, const std::vector<std::string> &arguments,
                  const std::string &folder = {});

/* The desktop's opener, xdg-open, by its absolute path as found on PATH
 * (the system's default search path without one; folders named relatively
 * are passed over): the first executable one, else the first one there.
 * Empty when PATH has none. It opens a folder in the file browser and a web
 * or mail address in the user's program for it. */
std::string DesktopOpener();

} // namespace shell

#endif
