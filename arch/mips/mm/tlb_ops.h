// The TLB instructions and the coprocessor-0 registers they use, for the TLB and colour
// mapping code of this folder. Each register write is followed by an execution hazard
// barrier (write_c0_register), so a following tlbp or tlbw* sees it.
#pragma once

#include <asm/mipsregs.h>
#include <kernel/types.h>

namespace kernel::tlb_hw {

inline u32 index_read() { return read_c0_register(0, 0); }
inline void index_write(u32 v) { write_c0_register(0, 0, v); }
inline u32 entrylo0_read() { return read_c0_register(2, 0); }
inline void entrylo0_write(u32 v) { write_c0_register(2, 0, v); }
inline u32 entrylo1_read() { return read_c0_register(3, 0); }
inline void entrylo1_write(u32 v) { write_c0_register(3, 0, v); }
inline void pagemask_write(u32 v) { write_c0_register(5, 0, v); }
inline u32 wired_read() { return read_c0_register(6, 0); }
inline void wired_write(u32 v) { write_c0_register(6, 0, v); }
inline u32 entryhi_read() { return read_c0_register(10, 0); }
inline void entryhi_write(u32 v) { write_c0_register(10, 0, v); }

inline void probe() { __asm__ volatile("tlbp\n\tehb" ::: "memory"); }
inline void read() { __asm__ volatile("tlbr\n\tehb" ::: "memory"); }
inline void write_indexed() { __asm__ volatile("tlbwi\n\tehb" ::: "memory"); }
inline void write_random() { __asm__ volatile("tlbwr\n\tehb" ::: "memory"); }
// tlbinvf: invalidates the entries of the set Index selects (all of a variable TLB).
inline void invalidate_flush() { __asm__ volatile(".word 0x42000004\n\tehb" ::: "memory"); }

} // namespace kernel::tlb_hw
