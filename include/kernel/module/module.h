// Loaded modules as the library sees them: enough to name the module that holds a code
// address. The module loader owns the record and fills it.
#pragma once

#include <kernel/types.h>


namespace kernel {

struct extable_entry;

struct module {
	char name[56];			// NUL-terminated
	void *module_core;		// start of the core area
	unsigned int core_size;
};

// The loaded module whose core or init area contains addr, or null.
[[nodiscard]] module *__module_address(unsigned long addr);

// The "Modules linked in:" line of a crash or warning report.
void modules_list_print();

// The bus-error fix-up of a module's tables for a faulting address, or null.
[[nodiscard]] const extable_entry *module_dbe_search(unsigned long addr);

struct kobject;
// The module's object in sysfs, which a device's "module" link names; null for built-in code.
[[nodiscard]] kobject *module_kobject_of(module *mod);

} // namespace kernel
