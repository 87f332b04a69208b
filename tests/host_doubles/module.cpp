// The module loader: requests are recorded and load nothing; references are counted; the
// one loaded module is the test's.
#include "host_doubles.h"

#include <cstring>

#include <kernel/module/kmod.h>
#include <kernel/module/module.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/printk.h>

#include "host_env.h"

namespace kernel {

module *
__module_address(unsigned long addr)
{
	if (host_double::nested_message)
		printk("%s\n", host_double::nested_message);
	module *m = host_double::loaded_module;
	auto core = reinterpret_cast<unsigned long>(m ? m->module_core : nullptr);
	if (m && addr >= core && addr < core + m->core_size)
		return m;
	return nullptr;
}

int
__request_module(bool, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	host_double::module_requests.push_back(host_double::formatted(fmt, args));
	va_end(args);
	return 0;
}

bool
module_get_loaded(module *mod)
{
	if (std::strcmp(mod->name, "going") == 0)
		return false;
	host_double::module_refs++;
	return true;
}

void
module_put_loaded(module *)
{
	host_double::module_refs--;
}

void
modules_list_print()
{
	printk(KERN_WARNING "Modules linked in:\n");
}

} // namespace kernel
