/*
 * Offsets into exception_frame and thread_info for the entry assembly. The C++ side checks
 * every one against the structures (traps.cpp), so the two cannot drift apart.
 */
#pragma once

#define PT_R(n)		(32 + 4 * (n))
#define PT_STATUS	160
#define PT_HI		164
#define PT_LO		168
#define PT_BVADDR	172
#define PT_CAUSE	176
#define PT_EPC		180
#define PT_SIZE		184

#define TI_FLAGS	8
#define TI_TLS		12
#define TI_REGS		56

#define THREAD_MASK	0x1fff		/* a kernel stack is 8 KB, aligned to 8 KB */

#define ST_CU0		0x10000000
#define ST_MODE_BITS	0x1f		/* IE, EXL, ERL and KSU */
#define ST_USER		0x10

#define TIF_NEED_RESCHED	0x4
#define USER_RETURN_WORK	0x26
#define SYSCALL_RETURN_WORK	0x8408002e
#define SYSCALL_EXIT_TRACE	0x84080008
