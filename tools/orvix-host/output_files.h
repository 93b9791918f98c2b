// The files the host emulator writes for others to read: its log, appended
// to, and its state, replaced whole. Both may live in a folder other users
// can write (the README's session puts the log in /tmp), so neither follows
// a symbolic link, and neither writes into a file another user owns.
//
// Promises: the log is opened with O_NOFOLLOW and O_NONBLOCK (a FIFO
// planted in its place cannot block the host) and is taken only when it is
// a regular file of this user, not writable by others; the state is written
// to a fresh temporary beside it (mkstemp: O_CREAT|O_EXCL, a name nobody
// could have prepared) and renamed over the target, so a reader never sees
// half of it and a link at the target is replaced, never followed. Every
// failure is answered with the file's name and the system's reason.
#ifndef ORVIXPORT_TOOLS_ORVIX_HOST_OUTPUT_FILES_H_
#define ORVIXPORT_TOOLS_ORVIX_HOST_OUTPUT_FILES_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace orvix::tools {

// The log at `path`, created (mode 0644 less the umask) when missing,
// opened for appending. Null with *error ("cannot open the log P: reason")
// when it cannot be, or when what is there is not a regular file of this
// user.
std::FILE* OpenLogForAppend(const std::string& path, std::string* error);

// Makes a write past the process's file size limit fail (and so be
// reported) instead of ending the process (POSIX's SIGXFSZ).
void FailWritesPastTheSizeLimit();

// Replaces the file at `path` with `text`. False with *error when the
// temporary cannot be made, written or renamed (the temporary is removed).
bool ReplaceFile(const std::string& path, std::string_view text, std::string* error);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIX_HOST_OUTPUT_FILES_H_
