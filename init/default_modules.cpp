// Module requests on behalf of the boot options: a default I/O scheduler that is not built
// in can only come from the module loader, which exists once a root holds it.
#include <kernel/block/elevator.h>
#include <kernel/module/kmod.h>
#include <lib/compiler.h>

#include "default_modules.h"

namespace kernel {

__init void
default_modules_load()
{
	if (chosen_scheduler[0] && !elevator_lookup(chosen_scheduler))
		(void)__request_module(true, "%s-iosched", chosen_scheduler);
}

} // namespace kernel
