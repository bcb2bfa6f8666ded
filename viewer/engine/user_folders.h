// The viewer's per-user folders and its private files. The data root stands
// for the program folder of the Windows viewer (its "Picture", "Video" and the
// timed snapshot below it); the configuration folder holds the settings and
// counter files under the names the viewer has always used.
#pragma once

#include <string>
#include <string_view>

namespace engine {

// $XDG_DATA_HOME/vistrel, else ~/.local/share/vistrel; made 0700 when missing.
// Empty when it cannot be made.
std::string ViewerDataRoot();
// $XDG_CONFIG_HOME/vistrel, else ~/.config/vistrel; made 0700 when missing.
std::string ViewerConfigFolder();
// A file of the configuration folder (empty when the folder cannot be made).
std::string ViewerConfigFile(const char *name);

// Makes the folder and its missing parents (0700 for the ones it makes).
bool MakePrivateFolder(const std::string &folder);

// Writes the bytes whole to a private temporary file (0600) beside the path,
// flushes it to disk and renames it over the path: a reader sees the old file
// or the new one, never a part. False, with the old file left as it was, on
// any failure.
bool WritePrivateFile(const std::string &path, std::string_view bytes);

// The whole file, false when it cannot be read.
bool ReadWholeFile(const std::string &path, std::string *bytes);

}  // namespace engine
