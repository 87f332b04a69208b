// The loader's costs: a load and unload of the exporter test module from an image in
// memory, and one lookup in the kernel's export table.
#include <kernel/kbench.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/module/module.h>
#include <lib/string.h>
#include <ktest/uevent_helper_off.h>

#include "module_internal.h"

extern "C" const char module_image_vt_export[], module_image_vt_export_end[];
extern "C" const kernel::export_entry __start___ksymtab[], __stop___ksymtab[];

namespace kernel {

KBENCH(module_load_and_unload, "load+unload")
{
	const unsigned long len =
		static_cast<unsigned long>(module_image_vt_export_end - module_image_vt_export);
	constexpr unsigned rounds = 4;
	void *image = vmalloc(len);
	if (!image)
		return 0;
	// Its uevents would start helpers that run inside the next case.
	uevent_helper_off quiet;
	kbench_setup_done();
	unsigned done = 0;
	for (unsigned i = 0; i < rounds; i++) {
		// The loader changes its image in place: each load gets a fresh copy.
		memcpy(image, module_image_vt_export, len);
		if (module_load(image, len, user_ptr<const char>(), 0, "a=2") == 0 &&
		    module_delete("vt_export") == 0)
			done++;
	}
	kbench_teardown_begins();
	vfree(image);
	return done;
}

KBENCH(module_symbol_lookup, "symbol")
{
	const unsigned n = unsigned(__stop___ksymtab - __start___ksymtab);
	constexpr unsigned rounds = 64;
	kbench_setup_done();
	unsigned found = 0;
	mutex_guard guard(&module_mutex);
	for (unsigned r = 0; r < rounds; r++)
		for (unsigned i = 0; i < n; i++) {
			module *owner;
			found += find_symbol(__start___ksymtab[i].name, &owner) != nullptr;
		}
	return found;
}

} // namespace kernel
