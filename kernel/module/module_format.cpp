// Code addresses in "%pS" and its kin name the loaded module whose core area holds them.
#include <kernel/module/module.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

bool
module_code_region(unsigned long addr, code_region *region)
{
	module *mod = __module_address(addr);
	if (!mod)
		return false;
	*region = {mod->name, mod->module_core, mod->core_size};
	return true;
}

} // namespace

CODE_REGION_LOOKUP(module_region_lookup, module_code_region);

} // namespace kernel
