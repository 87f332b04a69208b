// The architecture's names of special areas: the signal trampoline page is mapped at exec
// and recorded in the address space's context, so only that area carries a name here.
#include <asm/vdso.h>
#include <kernel/mm/mm.h>

namespace kernel {

const char *
vma_arch_name(vm_area_struct *area)
{
	if (area->mm && area->mm->context.vdso_base && area->start == area->mm->context.vdso_base)
		return "[vdso]";
	return nullptr;
}

} // namespace kernel
