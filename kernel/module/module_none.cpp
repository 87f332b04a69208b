// The module loader is not built yet. A subsystem not built yet has one strong stub file that
// says what absent means; the real subsystem replaces it in the build when it lands. No
// weak symbols outside linker-section symbols and architecture hooks.
//
// Without the loader every piece of code is built in: a null owner is always held, no
// address lies in a module and no module is listed. No loaded module can stand behind a
// non-null record, so holding one is refused rather than assumed.
#include <kernel/module/module.h>
#include <kernel/module/module_ref.h>

namespace kernel {

bool
module_get_loaded(module *)
{
	return false;
}

void
module_put_loaded(module *)
{
}

module *
__module_address(unsigned long)
{
	return nullptr;
}

void
modules_list_print()
{
}

const extable_entry *
module_dbe_search(unsigned long)
{
	return nullptr;
}

kobject *
module_kobject_of(module *)
{
	return nullptr;
}

} // namespace kernel
