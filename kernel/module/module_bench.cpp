// The loader's costs: a load and unload of the exporter test module from an image in
// memory, one lookup in the kernel's export table, and lookups in made-up tables of two sizes,
// whose difference is what a doubling of the table costs.
#include <kernel/kbench.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/module/module.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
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

namespace {

// Sorted names shaped like the kernel's own (one long shared prefix), each looked up once.
unsigned
lookups_in_table_of(unsigned n)
{
	constexpr unsigned name_len = 32;
	auto *names = static_cast<char *>(vmalloc(n * name_len));
	auto *syms = static_cast<export_entry *>(vmalloc(n * sizeof(export_entry)));
	unsigned found = 0;
	if (names && syms) {
		for (unsigned i = 0; i < n; i++) {
			snprintf(names + i * name_len, name_len, "_ZN6kernel14export_%05uEv", i);
			syms[i] = {i, names + i * name_len};
		}
		const module_symbol_table table = {syms, nullptr, n};
		kbench_setup_done();
		for (unsigned i = 0; i < n; i++)
			found += export_table_search(table, syms[i].name) != nullptr;
		kbench_teardown_begins();
	}
	vfree(syms);
	vfree(names);
	return found;
}

} // namespace

KBENCH(module_symbol_lookup_in_1024, "symbol")
{
	return lookups_in_table_of(1024);
}

KBENCH(module_symbol_lookup_in_2048, "symbol")
{
	return lookups_in_table_of(2048);
}

} // namespace kernel
