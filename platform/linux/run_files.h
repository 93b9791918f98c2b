// Opening the files the device keeps in its run folder (the arena, the
// logs of started programs). The folder is private to this user, but it
// may have been open to others before it was made private, and whatever
// another user left in it then must not be trusted: a FIFO would block an
// open for ever, a file of theirs would receive this user's output, a link
// would lead elsewhere.
//
// So a run file is opened only when it is a regular file of this user with
// one link, never through a link and never waiting (O_NOFOLLOW,
// O_NONBLOCK); anything else under its name is removed and the file is
// created fresh (O_CREAT | O_EXCL, mode 0600). The descriptor returned is
// close-on-exec and blocking.
#ifndef ORVIXPORT_PLATFORM_LINUX_RUN_FILES_H_
#define ORVIXPORT_PLATFORM_LINUX_RUN_FILES_H_

#include <string>

namespace orvix::platform::linuxdev {

// `access`: O_RDWR, or O_WRONLY | O_APPEND. *created says whether the file
// was made now (it is then empty). -1 with errno set when it cannot be.
int OpenRunFile(int runFd, const char* name, int access, bool* created);

// Creates the file fresh, removing whatever is under its name first.
int CreateFreshRunFile(int runFd, const char* name, int access);

}  // namespace orvix::platform::linuxdev

#endif  // ORVIXPORT_PLATFORM_LINUX_RUN_FILES_H_
