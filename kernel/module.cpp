// Loaded modules. No module loader is built into the kernel yet, so no address lies in a
// module.
#include <kernel/module.h>

namespace kernel {

module *
__module_address(unsigned long)
{
	return nullptr;
}

} // namespace kernel
