// File-change notification is not built yet. A subsystem not built yet has one strong stub
// file that says what absent means; the real subsystem replaces it in the build when it
// lands. No weak symbols outside linker-section symbols and architecture hooks.
//
// Without it nobody watches a file: every event reaches no one, and a rename's pair of
// events shares the cookie 0.
#include <kernel/fs/fsnotify.h>

namespace kernel {

int
fsnotify(inode *, u32, const void *, int, const char *, u32)
{
	return 0;
}

u32
fsnotify_get_cookie()
{
	return 0;
}

} // namespace kernel
