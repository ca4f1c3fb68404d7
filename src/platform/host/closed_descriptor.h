// Keeping a descriptor number that was closed at start: it is made to hold
// /dev/null, so that no descriptor the program opens later takes it.
#pragma once

// Makes fd hold /dev/null when it is not open; flags is 0 or O_CLOEXEC.
// Answers whether fd was closed.
bool HoldClosedDescriptor(int fd, int flags);
