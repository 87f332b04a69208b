// The kernel's page-table roots: the shared all-empty table, the kernel's own directory, the
// choice of entry layout and the store of kernel entries.
#include <asm/cpu_data.h>
#include <asm/mm/pgtable.h>

namespace kernel {

// In a section of their own, which the linker script packs behind the boot stack.
alignas(4096) __attribute__((section(".bss.page_aligned"))) pte_t invalid_pte_table[PTRS_PER_PTE];
alignas(4096) __attribute__((section(".bss.page_aligned"))) pgd_t kernel_pgd[PTRS_PER_PGD];

u32 _page_cachable_default;
u32 protection_map[16];

bool
pte_uses_inhibit_layout()
{
	constexpr u32 isa_64bit = 0xce;
	return cpu_has(cpu_option::rixi) && !(cpu_data[0].isa_level & isa_64bit);
}

const pte_layout &
pte_format()
{
	return pte_uses_inhibit_layout() ? pte_inhibit : pte_classic;
}

u32
pte_kernel_prot()
{
	const pte_layout &f = pte_format();
	return f.present | f.read | f.write | f.accessed | f.modified | f.valid | f.dirty |
	       f.global | _page_cachable_default;
}

void
pgd_fill_invalid(pgd_t *pgd)
{
	const pgd_t invalid = pgd_t(uintptr_t(invalid_pte_table));
	// Eight stores a round: every new address space fills its 512 slots.
#pragma GCC unroll 8
	for (unsigned i = 0; i < USER_PTRS_PER_PGD; i++)
		pgd[i] = invalid;
}

void
kernel_pte_set(pte_t *ptep, pte_t pte)
{
	*ptep = pte;
	const u32 global = pte_format().global;
	if (!(pte & global))
		return;
	// The pair entry is the other word of the 8-byte-aligned pair; it becomes global only
	// when it maps nothing, so that an empty half never makes the TLB entry local.
	pte_t *buddy = reinterpret_cast<pte_t *>(uintptr_t(ptep) ^ sizeof(pte_t));
	if ((*buddy & ~global) == 0)
		*buddy |= global;
}

} // namespace kernel
