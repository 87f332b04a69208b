// Reads and writes that may fault, for handlers that look at the interrupted code or emulate
// its accesses: each access has an exception-table entry, so a bad address makes it return
// -EFAULT instead of oopsing. Kernel frames reach kernel addresses only below the frame's
// address limit check done by the caller; user frames go through the user-copy routines.
#pragma once

#include <asm/exception_frame.h>
#include <asm/ptrace.h>
#include <kernel/types.h>

namespace kernel {

// One access at addr; 0, or -EFAULT (14) when it faulted. The fix-up clears the result.
#define MIPS_PROTECTED_LOAD(insn, value, addr, err)                                        \
	__asm__ volatile(".set push\n\t.set noreorder\n\t.set noat\n"                      \
			 "1:\t" insn " %0, 0(%2)\n"                                        \
			 "2:\n\t.pushsection .text.fixup, \"ax\"\n"                        \
			 "3:\tli %1, -14\n\tj 2b\n\tmove %0, $0\n\t.popsection\n"          \
			 "\t.pushsection __ex_table, \"a\"\n\t.word 1b, 3b\n\t.popsection\n" \
			 "\t.set pop"                                                      \
			 : "=&r"(value), "+r"(err)                                         \
			 : "r"(addr)                                                       \
			 : "memory")

#define MIPS_PROTECTED_STORE(insn, value, addr, err)                                       \
	__asm__ volatile(".set push\n\t.set noreorder\n\t.set noat\n"                      \
			 "1:\t" insn " %1, 0(%2)\n"                                        \
			 "2:\n\t.pushsection .text.fixup, \"ax\"\n"                        \
			 "3:\tj 2b\n\tli %0, -14\n\t.popsection\n"                         \
			 "\t.pushsection __ex_table, \"a\"\n\t.word 1b, 3b\n\t.popsection\n" \
			 "\t.set pop"                                                      \
			 : "+r"(err)                                                       \
			 : "r"(value), "r"(addr)                                           \
			 : "memory")

// An aligned word at addr as the frame's context may read it: a kernel frame reads any
// address, a user frame only user addresses (through the user-copy routine).
[[nodiscard]] int frame_word_read(const exception_frame *frame, u32 addr, u32 *value);
// A halfword the same way (for 16-bit instruction streams).
[[nodiscard]] int frame_half_read(const exception_frame *frame, u32 addr, u16 *value);

} // namespace kernel
