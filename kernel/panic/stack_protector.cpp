// The stack protector's failure call: code whose stack canary was overwritten ends here.
// Kernel image only: host programs have their C library's own.
#include <kernel/printk/panic.h>

namespace kernel {

extern "C" [[noreturn]] void
__stack_chk_fail()
{
	panic("stack-protector: Kernel stack is corrupted in: %p\n", __builtin_return_address(0));
}

} // namespace kernel
