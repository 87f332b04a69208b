// The architecture's part of an address space: its TLB identifier (ASID) and the mask of
// processors it is active on. Address spaces embed one of these; the TLB and cache
// maintenance routines take it.
//
// The identifier counter lives in the first word of cpu_data: its low 8 bits are the ASID
// written to EntryHi, the bits above a generation number. A space whose recorded value is of
// an older generation must take a fresh one before it runs again.
#pragma once

#include <asm/cpu_data.h>
#include <asm/mm/pgtable.h>
#include <kernel/types.h>

namespace kernel {

constexpr u32 ASID_MASK = 0xff;
constexpr u32 ASID_FIRST_VERSION = 0x100;
constexpr u32 ASID_VERSION_MASK = ~ASID_MASK;

struct mm_context {
	u32 asid;	// 0: none assigned yet, so the space has no TLB entries
	u32 cpu_mask;	// bit 0: active on this (the only) processor
	pgd_t *pgd;	// the space's page directory
	u32 vdso_base;	// the signal trampoline page; 0 until mapped
};

// Gives the space the next identifier; on a wrap of the low 8 bits the whole TLB (and a
// virtually tagged instruction cache) is flushed first. Interrupts must be off.
void asid_get_new(mm_context *mm);

// Makes next the space the processor runs: an identifier of the current generation in
// EntryHi, its page directory for the refill handler, and this processor's bit moved from
// prev (null: none) to next. Any context.
void address_space_switch(mm_context *prev, mm_context *next);

// The same as asid_get_new for a space active here; otherwise the identifier is dropped so
// that the space takes a fresh one when it next runs.
void mm_context_drop(mm_context *mm);

inline bool mm_context_active(const mm_context *mm) { return mm->cpu_mask & 1; }
inline bool asid_is_stale(u32 asid) { return (asid ^ cpu_data[0].asid_cache) & ASID_VERSION_MASK; }

} // namespace kernel
