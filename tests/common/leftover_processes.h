#pragma once
// What a program under test left running: a test that makes itself the
// subreaper of its descendants gets every orphan of theirs as its own child,
// so that it can tell, after the program ended, whether any is still running,
// and end it.

namespace oza::testing {

// Makes this process the subreaper of its descendants, for the rest of its
// life. False where that cannot be had (qemu-i386 does not pass the request
// on): orphans then go to init, and only this process's own children are seen.
bool adopt_orphans();

// Reaps this process's children as they end, for up to two seconds; those
// still running then are ended by SIGKILL and reaped. Returns how many were
// ended: 0 when everything that was started has ended by itself.
int end_leftover_children();

}  // namespace oza::testing
