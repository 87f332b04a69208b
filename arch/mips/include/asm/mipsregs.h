// Coprocessor-0 registers and the bits the kernel uses, with accessors for mfc0/mtc0.
#pragma once

#include <kernel/types.h>

namespace kernel {

namespace cp0 {
// Status (register 12).
constexpr u32 st_ie = 1u << 0, st_exl = 1u << 1, st_erl = 1u << 2, st_ksu = 3u << 3,
	      st_im = 0xffu << 8, st_bev = 1u << 22, st_cu0 = 1u << 28, st_cu1 = 1u << 29;
// The bits every interrupt-disabling routine clears together: IE, EXL, ERL and the mode.
constexpr u32 st_irq_off_mask = 0x1f;
} // namespace cp0

// Both arguments are pasted into the instruction text by #, so they must be literal numbers, not
// named constants: (16, 1) gives "mfc0 %0, $16, 1". The volatile keeps the compiler from merging
// two reads or dropping one.
#define read_c0_register(reg, sel)                                                         \
	({                                                                                  \
		u32 value_;                                                                 \
		__asm__ volatile("mfc0 %0, $" #reg ", " #sel : "=r"(value_));               \
		value_;                                                                     \
	})
// With "J" and %z0 a constant zero is stored straight from $0 without loading a register. The ehb
// makes the new value visible to the instructions after it, and the "memory" clobber stops the
// compiler moving memory accesses across the write.
#define write_c0_register(reg, sel, value)                                                 \
	__asm__ volatile("mtc0 %z0, $" #reg ", " #sel "\n\tehb" : : "Jr"((u32)(value)) : "memory")

inline u32 read_c0_status() { return read_c0_register(12, 0); }
// Replaces the whole word, interrupt mask included, so a caller changing one bit must start from
// read_c0_status() with interrupts off.
inline void write_c0_status(u32 v) { write_c0_register(12, 0, v); }
inline u32 read_c0_cause() { return read_c0_register(13, 0); }
inline u32 read_c0_prid() { return read_c0_register(15, 0); }
inline u32 read_c0_config() { return read_c0_register(16, 0); }
// Bit 31 of each configuration register, from select 0 on, tells whether the next select exists;
// test it before reading further.
inline u32 read_c0_config1() { return read_c0_register(16, 1); }
inline u32 read_c0_config2() { return read_c0_register(16, 2); }
inline u32 read_c0_config3() { return read_c0_register(16, 3); }
inline u32 read_c0_ebase() { return read_c0_register(15, 1); }
// Free-running and wraps at 32 bits, so compare times by u32 subtraction: 0x10 - 0xfffffff0 =
// 0x20.
inline u32 read_c0_count() { return read_c0_register(9, 0); }
inline u32 read_c0_config4() { return read_c0_register(16, 4); }
inline u32 read_c0_config5() { return read_c0_register(16, 5); }
inline void write_c0_config5(u32 v) { write_c0_register(16, 5, v); }
inline u32 read_c0_config6() { return read_c0_register(16, 6); }
inline void write_c0_config6(u32 v) { write_c0_register(16, 6, v); }
inline u32 read_c0_config7() { return read_c0_register(16, 7); }
inline void write_c0_config7(u32 v) { write_c0_register(16, 7, v); }
inline void write_c0_config4(u32 v) { write_c0_register(16, 4, v); }
inline u32 read_c0_pagegrain() { return read_c0_register(5, 1); }
inline void write_c0_pagegrain(u32 v) { write_c0_register(5, 1, v); }
inline u32 read_c0_srsctl() { return read_c0_register(12, 2); }
inline u32 read_c0_pwctl() { return read_c0_register(5, 6); }
inline void write_c0_pwctl(u32 v) { write_c0_register(5, 6, v); }
inline void write_c0_context(u32 v) { write_c0_register(4, 0, v); }

} // namespace kernel
