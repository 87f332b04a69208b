// Services of the VFS that tmpfs uses while their owners may not be linked in yet; each is
// tested for null before the call, and the comment says what happens without it.
#pragma once

namespace kernel {

struct path;

// Access-time updates: without them reading or mapping a file leaves its access time.
[[gnu::weak]] void touch_atime(const path *p);

} // namespace kernel
