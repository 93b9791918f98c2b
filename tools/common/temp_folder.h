// Private temporary folders, the same on POSIX and on Windows: made fresh
// (nobody else could have prepared it) under the system's temporary
// folder, and removed with everything in them.
#ifndef ORVIXPORT_TOOLS_COMMON_TEMP_FOLDER_H_
#define ORVIXPORT_TOOLS_COMMON_TEMP_FOLDER_H_

#include <optional>
#include <string>

namespace orvix::tools {

// A new folder named <prefix>-XXXXXX in $TMPDIR (else /tmp; on Windows the
// user's temporary folder), open to this user only. Nullopt with *error
// when it cannot be made.
std::optional<std::string> MakeTempFolder(const std::string& prefix, std::string* error);

// Removes the folder and everything in it. False with *error when some of
// it could not be removed.
bool RemoveFolderTree(const std::string& path, std::string* error);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_COMMON_TEMP_FOLDER_H_
