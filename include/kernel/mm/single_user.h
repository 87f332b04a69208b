// Whether the current process alone uses its address space.
#pragma once

namespace kernel {

// False when the current thread group has more than one live thread or another process
// shares the address space (a vfork or CLONE_VM child); true otherwise. Any process
// context; takes no sleeping lock.
[[nodiscard]] bool mm_has_single_user();

} // namespace kernel
