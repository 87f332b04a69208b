// Module relocations on words and sections made here: each REL type, the HI16/LO16
// pairing, jumps that reach and jumps that need a trampoline (near, far, none), the types
// without a handler, the REL-section checks, and the bus-error table search.
#include <kernel/errno.h>
#include <kernel/extable.h>
#include <kernel/ktest.h>
#include <kernel/printk/console.h>
#include <kernel/module/module_arch.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr u32 JAL = 0x0c000000;

// A module record without trampoline tables (a case gives it static ones).
struct test_module {
	module mod = {};
	test_module() { strcpy(mod.name, "vt_reloc"); }
};

// The refusals print at error level: their console output is written here rather than by
// whatever runs next with interrupts on.
void
console_drain()
{
	console_lock();
	console_unlock();
}

struct word_case {
	const char *name;
	u32 type;
	u32 word;
	unsigned long value;
	int result;
	u32 want;
	const char *message;
};

} // namespace

KTEST(module_reloc, each_type_changes_the_word_or_is_refused)
{
	static u32 word;
	const auto here = reinterpret_cast<unsigned long>(&word);
	const unsigned long region = here & 0xf0000000;
	const word_case cases[] = {
		{"none", 0, 0x1234, 0x80001000, 0, 0x1234, nullptr},
		{"32", 2, 0x10, 0x80001000, 0, 0x80001010, nullptr},
		{"26_in_region", 4, JAL, region | 0x401000, 0, JAL | ((region | 0x401000) >> 2 & 0x3ffffff),
		 nullptr},
		{"26_unaligned", 4, JAL, region | 0x401002, -ENOEXEC, JAL,
		 "module vt_reloc: dangerous R_MIPS_26 REL relocation"},
		{"26_out_of_region_without_tables", 4, JAL, (region ^ 0x40000000) | 0x1000, -ENOEXEC, JAL,
		 "module vt_reloc: relocation overflow"},
		{"16", 1, 0, 4, -ENOEXEC, 0, "module vt_reloc: unsupported relocation type 1"},
		{"rel32", 3, 0, 4, -ENOEXEC, 0, "module vt_reloc: unsupported relocation type 3"},
		{"gprel16", 7, 0, 4, -ENOEXEC, 0, "module vt_reloc: unsupported relocation type 7"},
		{"type_8", 8, 0, 4, -ENOEXEC, 0, "module vt_reloc: unsupported relocation type 8"},
		{"type_255", 255, 0, 4, -ENOEXEC, 0, "module vt_reloc: unsupported relocation type 255"},
	};
	for (const word_case &c : cases) {
		test_module t;
		word = c.word;
		const u32 mark = ktest_log_mark();
		const int r = module_arch_relocate(&t.mod, c.type, &word, c.value);
		if (r != c.result || word != c.want || (c.message && !ktest_logged_since(mark, c.message)))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: result %d word %08x", c.name, r,
				   word);
	}
	console_drain();
}

KTEST(module_reloc, a_jump_out_of_its_region_goes_through_a_trampoline)
{
	// Targets with bit 15 clear and set: the second borrows one from the upper half.
	static const struct {
		unsigned long target;
		u32 lui;
		u32 addiu;
	} targets[] = {{0x80401000, 0x3c198040, 0x27391000}, {0x80408000, 0x3c198041, 0x27398000}};
	static u32 near_table[8], far_table[8], code;
	for (const auto &c : targets) {
		test_module t;
		t.mod.arch.phys_plt_tbl = near_table;
		t.mod.arch.virt_plt_tbl = far_table;
		// Far: a location above kseg0 (the word's uncached alias), the kernel in kseg0.
		auto *far_code = reinterpret_cast<u32 *>(reinterpret_cast<unsigned long>(&code) + 0x20000000);
		*far_code = JAL;
		KTEST_EXPECT_EQ(module_arch_relocate(&t.mod, 4, far_code, c.target), 0);
		KTEST_EXPECT_EQ(t.mod.arch.virt_plt_offset, 16ul);
		KTEST_EXPECT_EQ(*far_code, JAL | (reinterpret_cast<unsigned long>(far_table) >> 2 & 0x3ffffff));
		KTEST_EXPECT_EQ(far_table[0], c.lui);
		KTEST_EXPECT_EQ(far_table[1], c.addiu);
		KTEST_EXPECT_EQ(far_table[2], 0x03200008u);
		KTEST_EXPECT_EQ(far_table[3], 0u);
		// Near: a location in kseg0 calling into the mapped area uses the other table.
		code = JAL;
		KTEST_EXPECT_EQ(module_arch_relocate(&t.mod, 4, &code, 0xc0001000), 0);
		KTEST_EXPECT_EQ(t.mod.arch.phys_plt_offset, 16ul);
		KTEST_EXPECT_EQ(near_table[0], 0x3c19c000u);
	}
}

KTEST(module_reloc, hi16_is_fixed_by_its_first_lo16_only)
{
	test_module t;
	static u32 code[3];
	code[0] = 0x3c040000;		// lui a0, 0
	code[1] = 0x24840010;		// addiu a0, a0, 0x10
	code[2] = 0x24850020;		// addiu a1, a0, 0x20
	const unsigned long value = 0x80018000;
	KTEST_EXPECT_EQ(module_arch_relocate(&t.mod, 5, &code[0], value), 0);
	KTEST_EXPECT_EQ(module_arch_relocate(&t.mod, 6, &code[1], value), 0);
	KTEST_EXPECT_EQ(module_arch_relocate(&t.mod, 6, &code[2], value), 0);
	// 0x80018010 needs the +1 carry: addiu sign-extends 0x8010.
	KTEST_EXPECT_EQ(code[0], 0x3c048002u);
	KTEST_EXPECT_EQ(code[1], 0x24848010u);
	KTEST_EXPECT_EQ(code[2], 0x24858020u);
	KTEST_EXPECT(!t.mod.arch.r_mips_hi16_list);

	// A LO16 of another symbol than its pending HI16 is refused.
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(module_arch_relocate(&t.mod, 5, &code[0], value), 0);
	KTEST_EXPECT_EQ(module_arch_relocate(&t.mod, 6, &code[1], value + 4), -ENOEXEC);
	KTEST_EXPECT(ktest_logged_since(mark, "module vt_reloc: dangerous R_MIPS_LO16 REL relocation"));
	KTEST_EXPECT(!t.mod.arch.r_mips_hi16_list);
	console_drain();
}

namespace {

// A section table of a null section, .text (four words), the symbol table and one REL
// section, whose entries the case fills.
struct rel_image {
	u32 text[4];
	elf32_sym syms[3];
	elf32_rel rels[4];
	elf32_shdr sechdrs[4];
	char strtab[32];

	rel_image()
	{
		memset(this, 0, sizeof(*this));
		memcpy(strtab, "\0defined\0missing", 17);
		syms[1] = {1, 0x80012344, 0, 0x12, 0, 1};
		syms[2] = {9, 0xfffffffe, 0, 0x10, 0, 0};	// left unresolved: an error value
		sechdrs[1] = {0, 1, 6, reinterpret_cast<u32>(text), 0, sizeof(text), 0, 0, 4, 0};
		sechdrs[2] = {0, 2, 0, reinterpret_cast<u32>(syms), 0, sizeof(syms), 3, 1, 4, 16};
		sechdrs[3] = {0, 9, 0, reinterpret_cast<u32>(rels), 0, 0, 2, 1, 4, 8};
	}
	int apply(module *mod, unsigned count)
	{
		sechdrs[3].size = count * sizeof(elf32_rel);
		return module_arch_apply_rel(sechdrs, strtab, 2, 3, mod);
	}
};

} // namespace

KTEST(module_reloc, rel_sections_are_checked_entry_by_entry)
{
	static const struct {
		const char *name;
		elf32_rel rels[2];
		unsigned count;
		int result;
		const char *message;
	} cases[] = {
		{"hi16_and_lo16", {{0, 1u << 8 | 5}, {4, 1u << 8 | 6}}, 2, 0, nullptr},
		{"orphan_hi16", {{0, 1u << 8 | 5}, {4, 1u << 8 | 2}}, 2, -ENOEXEC,
		 "module vt_reloc: R_MIPS_HI16 without R_MIPS_LO16"},
		{"symbol_index_past_the_table", {{0, 3u << 8 | 2}}, 1, -ENOEXEC, "bad relocation 0"},
		{"offset_past_the_section", {{16, 1u << 8 | 2}}, 1, -ENOEXEC, "bad relocation 0"},
		{"offset_across_the_end", {{14, 1u << 8 | 2}}, 1, -ENOEXEC, "bad relocation 0"},
		{"strong_unresolved_symbol", {{0, 2u << 8 | 2}}, 1, -ENOENT,
		 "vt_reloc: Unknown symbol missing"},
	};
	for (const auto &c : cases) {
		test_module t;
		rel_image img;
		memcpy(img.rels, c.rels, sizeof(c.rels));
		img.text[0] = 0x3c040000;
		img.text[1] = 0x24840000;
		const u32 mark = ktest_log_mark();
		const int r = img.apply(&t.mod, c.count);
		if (r != c.result || (c.message && !ktest_logged_since(mark, c.message)) ||
		    t.mod.arch.r_mips_hi16_list)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d", c.name, r);
		if (c.result == 0) {
			KTEST_EXPECT_EQ(img.text[0], 0x3c048001u);
			KTEST_EXPECT_EQ(img.text[1], 0x24842344u);
		}
	}
	// A weak unresolved symbol is left as it is.
	test_module t;
	rel_image img;
	img.syms[2].info = 0x20;
	img.rels[0] = {0, 2u << 8 | 2};
	img.text[0] = 7;
	KTEST_EXPECT_EQ(img.apply(&t.mod, 1), 0);
	KTEST_EXPECT_EQ(img.text[0], 7u);
	console_drain();
}

KTEST(module_reloc, bus_error_tables_are_found_while_registered)
{
	static extable_entry dbe[2] = {{0xc0001000, 0xc0002000}, {0xc0001010, 0xc0002010}};
	static char names[] = "\0__dbe_table";
	elf32_shdr sechdrs[2] = {};
	sechdrs[1] = {1, 1, 2, reinterpret_cast<u32>(dbe), 0, sizeof(dbe), 0, 0, 4, 0};
	elf32_header hdr = {};
	hdr.shnum = 2;
	test_module t;
	KTEST_EXPECT(!module_dbe_search(0xc0001010));
	KTEST_EXPECT_EQ(module_arch_finalize(&hdr, sechdrs, names, &t.mod), 0);
	const extable_entry *e = module_dbe_search(0xc0001010);
	KTEST_EXPECT(e == &dbe[1]);
	KTEST_EXPECT(!module_dbe_search(0xc0001004));
	module_arch_cleanup(&t.mod);
	KTEST_EXPECT(!module_dbe_search(0xc0001010));
}

} // namespace kernel
