// The signal trampoline page's place in an address space, as the memory-map listing names it.
#pragma once

namespace kernel {

struct vm_area_struct;

// "[vdso]" for the area that starts at its address space's trampoline page, else null.
[[nodiscard]] const char *vma_arch_name(vm_area_struct *area);

} // namespace kernel
