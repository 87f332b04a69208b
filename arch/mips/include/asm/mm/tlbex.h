// The TLB handlers written at boot for the processor found: the refill handler at the
// exception base, the fast paths for invalid and read-only TLB entries, and the routine that
// records the page directory the handlers walk. Everything the generated code depends on is
// decided once, from cpu_data, into a tlbex_config; the builders take one, so that a test can
// generate for a configuration of its own.
#pragma once

#include <asm/mm/pgtable.h>
#include <kernel/types.h>

namespace kernel {

// The word holding the running address space's page directory.
extern "C" pgd_t *active_pgd;
// Generated: records pgd as the directory the handlers walk (and in its KScratch register
// when there is one). Loops on itself until generated.
extern "C" void tlbmiss_handler_setup_pgd(pgd_t *pgd);
bool tlbmiss_handler_generated();

// Builds every handler and installs the refill handler at offset 0 of the exception base;
// called by the boot TLB set-up. The fast paths and the directory routine are built on the
// first call only.
void tlb_handlers_generate();

struct tlbex_config {
	bool inhibit;		// read/execute-inhibit page-table layout
	bool rixiex;		// inhibit faults have their own exception codes
	bool htw;		// hardware page-table walker
	int scratch_sel;	// KScratch select for the work-register save, or -1
	int pgd_sel;		// KScratch select holding the directory, or -1
	u32 cputype, prid, isa_level;
	u32 active_pgd_addr;	// &active_pgd
	u32 save_area_addr;	// two words for $1 and $2 without a scratch select
	u32 fault_read_addr, fault_write_addr;	// the page-fault entries
};

// This processor's configuration (scratch selects as the first generation allocated them).
tlbex_config tlbex_config_current();

enum class tlb_fastpath : int { load, store, modify };

// Each builder writes its routine at buf and returns its length in words; a routine that
// does not fit (refill: 64 words; fast paths: space_words; directory routine: 18 words)
// panics with its "space exceeded" message.
u32 tlb_refill_build(const tlbex_config &cfg, u32 *buf);
u32 tlb_fastpath_build(const tlbex_config &cfg, tlb_fastpath kind, u32 *buf, u32 space_words);
u32 tlbmiss_setup_pgd_build(const tlbex_config &cfg, u32 *buf);

} // namespace kernel
