// Services of the first-program steps whose owners may not be linked in yet, referenced
// weakly; the caller says what happens without each.
#pragma once

namespace kernel {

// Mounting the real root (init/do_mounts): without it the initial file system stays "/".
[[gnu::weak]] void root_namespace_prepare();

} // namespace kernel
