// The loader's pure parts: the four-pass layout on a section table made here, and the
// kernel's export tables, which the link must leave sorted for the search by halves.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/printk/printk.h>
#include <kernel/module/module.h>
#include <lib/string.h>

#include "module_internal.h"

extern "C" const kernel::export_entry __start___ksymtab[], __stop___ksymtab[];

namespace kernel {

KTEST(module_load, layout_places_text_then_rodata_then_data_in_each_area)
{
	static const char names[] = "\0.text\0.init.text\0.rodata\0.data\0.bss\0.init.data\0.modinfo";
	// Name offsets into names, flags (A 2, W 1, X 4), type, size, alignment.
	elf32_shdr s[8] = {};
	auto set = [&](unsigned i, u32 name, u32 flags, u32 type, u32 size, u32 align) {
		s[i].name = name;
		s[i].flags = flags;
		s[i].type = type;
		s[i].size = size;
		s[i].addralign = align;
	};
	set(1, 1, 6, 1, 0x20, 16);		// .text
	set(2, 7, 6, 1, 8, 4);			// .init.text
	set(3, 18, 2, 1, 5, 4);			// .rodata
	set(4, 26, 3, 1, 4, 8);			// .data
	set(5, 32, 3, 8, 0x10, 0);		// .bss, alignment 0 meaning 1
	set(6, 37, 3, 1, 3, 1);			// .init.data
	set(7, 48, 0, 1, 9, 1);			// .modinfo: not allocated
	module mod = {};
	KTEST_ASSERT(module_layout_sections(&mod, s, 8, names) == 0);
	const u32 init = 0x80000000;
	KTEST_EXPECT_EQ(s[1].entsize, 0u);
	KTEST_EXPECT_EQ(s[3].entsize, 0x20u);
	KTEST_EXPECT_EQ(s[4].entsize, 0x28u);
	KTEST_EXPECT_EQ(s[5].entsize, 0x2cu);
	KTEST_EXPECT_EQ(s[2].entsize, init | 0);
	KTEST_EXPECT_EQ(s[6].entsize, init | 8);
	KTEST_EXPECT_EQ(s[7].entsize, ~0u);
	KTEST_EXPECT_EQ(mod.core_text_size, 0x20u);
	KTEST_EXPECT_EQ(mod.core_ro_size, 0x25u);
	KTEST_EXPECT_EQ(mod.core_size, 0x3cu);
	KTEST_EXPECT_EQ(mod.init_text_size, 8u);
	KTEST_EXPECT_EQ(mod.init_ro_size, 8u);
	KTEST_EXPECT_EQ(mod.init_size, 11u);

	// Sizes that would wrap, or reach into the init bit, are refused.
	set(5, 32, 3, 8, 0xfffffff0, 0);
	KTEST_EXPECT_EQ(module_layout_sections(&mod, s, 8, names), -ENOEXEC);
	set(5, 32, 3, 8, 0x7fffffff, 0);
	KTEST_EXPECT_EQ(module_layout_sections(&mod, s, 8, names), -ENOEXEC);
}

KTEST(module_load, kernel_export_table_is_sorted_and_holds_printk)
{
	const unsigned n = unsigned(__stop___ksymtab - __start___ksymtab);
	KTEST_ASSERT(n > 0);
	bool printk_found = false;
	for (unsigned i = 0; i < n; i++) {
		if (i && strcmp(__start___ksymtab[i - 1].name, __start___ksymtab[i].name) >= 0)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s before %s",
				   __start___ksymtab[i - 1].name, __start___ksymtab[i].name);
		if (strcmp(__start___ksymtab[i].name, "_ZN6kernel6printkEPKcz") == 0)
			printk_found = __start___ksymtab[i].value ==
				       reinterpret_cast<unsigned long>(&printk);
	}
	KTEST_EXPECT(printk_found);
	module *owner = reinterpret_cast<module *>(1);
	const export_entry *e = find_symbol("_ZN6kernel6printkEPKcz", &owner);
	KTEST_EXPECT(e && !owner);
	KTEST_EXPECT(!find_symbol("_ZN6kernel6printkEPKc", &owner));
}

// The search skips what a name shares with both bounds: names that are prefixes of their
// neighbours, and absent names between them, are where that goes wrong.
KTEST(module_load, table_search_finds_every_name_and_no_other)
{
	static const char *const names[] = {"a", "ab", "abc", "abd", "b", "ba", "bab", "c"};
	static const char *const absent[] = {"", "aa", "abcd", "abe", "bb", "baa", "d", "0"};
	constexpr unsigned n = sizeof(names) / sizeof(names[0]);
	export_entry syms[n];
	for (unsigned i = 0; i < n; i++)
		syms[i] = {i, names[i]};
	for (unsigned size = 0; size <= n; size++) {
		const module_symbol_table table = {syms, nullptr, size};
		for (unsigned i = 0; i < n; i++) {
			const export_entry *e = export_table_search(table, names[i]);
			KTEST_EXPECT(i < size ? e == &syms[i] : e == nullptr);
		}
		for (const char *name : absent)
			KTEST_EXPECT(export_table_search(table, name) == nullptr);
	}
}

KTEST(module_load, crash_reports_list_the_modules_and_the_last_unloaded)
{
	static module a = {}, b = {};
	strcpy(a.name, "vt_first");
	strcpy(b.name, "vt_second");
	a.state = MODULE_STATE_LIVE;
	b.state = MODULE_STATE_COMING;
	char saved[sizeof(last_unloaded_module)];
	memcpy(saved, last_unloaded_module, sizeof(saved));
	{
		mutex_guard guard(&module_mutex);
		list_add(&a.list, &modules);
		list_add(&b.list, &modules);
	}
	strcpy(last_unloaded_module, "vt_gone");
	u32 mark = ktest_log_mark();
	modules_list_print();
	const char *line = ktest_logged_record(mark, "Modules linked in:", false);
	KTEST_EXPECT(line && strcmp(line, "Modules linked in: vt_second(+) vt_first "
					  "[last unloaded: vt_gone]") == 0);
	// An unformed module is left out, and so is the last-unloaded part when there is none.
	b.state = MODULE_STATE_UNFORMED;
	last_unloaded_module[0] = '\0';
	mark = ktest_log_mark();
	modules_list_print();
	line = ktest_logged_record(mark, "Modules linked in:", false);
	KTEST_EXPECT(line && strcmp(line, "Modules linked in: vt_first") == 0);
	{
		mutex_guard guard(&module_mutex);
		list_del(&a.list);
		list_del(&b.list);
	}
	memcpy(last_unloaded_module, saved, sizeof(saved));
}

} // namespace kernel
