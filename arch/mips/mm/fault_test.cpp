// Kernel accesses through mapped addresses once the vectors and TLB handlers are in place:
// vmalloc and ioremap mappings are reached through the refill handler, a directory that
// lacks a kernel table catches up on the first fault, and a faulting access with an
// exception-table entry resumes at its fix-up.
#include <asm/mm/ioremap.h>
#include <asm/mm/pagefault.h>
#include <asm/mm/pgtable.h>
#include <asm/mm/tlbex.h>
#include <asm/mm/tlbflush.h>
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/mm/vmalloc.h>
#include <lib/string.h>

#include "../kernel/traps/insn_access.h"

namespace kernel {

namespace {

alignas(4096) u32 ioremap_target[1024];
alignas(4096) pgd_t scratch_pgd[PTRS_PER_PGD];

u32 pattern(u32 i) { return 0x9e3779b9u * (i + 1); }

} // namespace

KTEST(mips_fault, vmalloc_memory_is_written_and_read_through_its_mapping)
{
	constexpr u32 words = 3 * 1024;
	u32 *v = static_cast<u32 *>(vmalloc(words * 4));
	KTEST_ASSERT(v != nullptr);
	KTEST_EXPECT(uintptr_t(v) >= VMALLOC_START);
	for (u32 i = 0; i < words; i++)
		v[i] = pattern(i);
	u32 bad = 0;
	for (u32 i = 0; i < words; i++)
		bad += v[i] != pattern(i);
	KTEST_EXPECT_EQ(bad, 0u);
	vfree(v);
}

// A cached device mapping of kernel memory sees what the direct segment wrote and the other
// way round (one physically tagged cache serves both addresses).
KTEST(mips_fault, ioremap_cached_mapping_aliases_its_memory)
{
	const u32 phys = u32(uintptr_t(ioremap_target)) - 0x80000000u;
	volatile u32 *m = static_cast<volatile u32 *>(ioremap_cachable(phys, sizeof ioremap_target));
	KTEST_ASSERT(m != nullptr);
	KTEST_EXPECT(uintptr_t(m) >= VMALLOC_START);
	ioremap_target[5] = 0x600df00d;
	KTEST_EXPECT_EQ(m[5], 0x600df00du);
	m[1023] = 0x12345678;
	KTEST_EXPECT_EQ(ioremap_target[1023], 0x12345678u);
	__iounmap(const_cast<u32 *>(m));
}

// The running directory misses the slot of a fresh vmalloc table: the first access faults,
// the slot is copied from kernel_pgd and the access goes through.
KTEST(mips_fault, a_directory_without_the_kernel_table_catches_up)
{
	u32 *v = static_cast<u32 *>(vmalloc(4096));
	KTEST_ASSERT(v != nullptr);
	v[7] = 0xa5a55a5a;
	const u32 index = u32(uintptr_t(v)) >> PGDIR_SHIFT;
	memcpy(scratch_pgd, kernel_pgd, sizeof scratch_pgd);
	scratch_pgd[index] = pgd_t(uintptr_t(invalid_pte_table));
	u32 seen;
	{
		irq_guard irqs;
		local_flush_tlb_all();
		tlbmiss_handler_setup_pgd(scratch_pgd);
		seen = *static_cast<volatile u32 *>(&v[7]);
		tlbmiss_handler_setup_pgd(kernel_pgd);
		local_flush_tlb_all();
	}
	KTEST_EXPECT_EQ(seen, 0xa5a55a5au);
	KTEST_EXPECT_EQ(scratch_pgd[index], kernel_pgd[index]);
	vfree(v);
}

// Loads and stores with fix-ups on unmapped user and kernel addresses come back with
// -EFAULT, and bad_user_address names the address.
KTEST(mips_fault, faulting_accesses_resume_at_their_fixup)
{
	const u32 addresses[] = {0x00001000, 0x7ffff000, 0xfff00000, VMALLOC_START + 0x03f00000};
	for (u32 addr : addresses) {
		int err = 0;
		u32 value = 1;
		MIPS_PROTECTED_LOAD("lw", value, addr, err);
		KTEST_EXPECT_EQ(err, -14);
		KTEST_EXPECT_EQ(value, 0u);
		KTEST_EXPECT_EQ(bad_user_address, addr);
		err = 0;
		bad_user_address = 0;
		MIPS_PROTECTED_STORE("sw", value, addr + 4, err);
		KTEST_EXPECT_EQ(err, -14);
		KTEST_EXPECT_EQ(bad_user_address, addr + 4);
	}
}

} // namespace kernel
