// Which module files may run. A module inside the repository always may; one outside it (named
// by a scene file from mail, a download, a shared folder) is code nobody asked for, so it runs
// only when the user has agreed to that very file: in this run of the program, or earlier by
// loading it by hand, which puts it into the trust list. Both remember the file by its canonical
// path and the SHA-256 of its content, so a file changed since no longer counts as agreed to.
//
// The trust list is the text file $XDG_CONFIG_HOME/kaleon/trusted-modules (XDG_CONFIG_HOME being
// $HOME/.config when not set): one line a module, the hash in hexadecimal, a space, the path.
#pragma once

#include <string>

namespace kaleon {

// The path with symbolic links, "." and ".." resolved; "" for none or a path that does not
// resolve (a missing file or directory on the way).
std::string canonicalPath(const char* path);
// True when the file at canonical path lies below the repository (repositorypath, canonical as
// well); false while the repository is not set or does not exist.
bool insideRepository(const std::string& canonical);
// The SHA-256 of the file's content, in lower-case hexadecimal; "" when it cannot be read.
std::string contentHash(const std::string& path);

// The trust list's path; "" when neither XDG_CONFIG_HOME nor HOME is set.
std::string trustListPath();
// Adds the module at canonical path, with its present content, to the trust list (an entry of
// the same path is replaced). False after a line naming the list when it cannot be written, or
// for a file that cannot be read.
bool trustModule(const std::string& canonical);
// Agrees to the module at canonical path, with its present content, for this run of the program.
void consentToModule(const std::string& canonical);
// True when the module at canonical path may run from outside the repository: agreed to in this
// run or listed in the trust list, with the same content then as now. False for "".
bool moduleConsented(const std::string& canonical);

}  // namespace kaleon
