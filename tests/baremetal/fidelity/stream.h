/*
 * Frame of an instruction stream. A stream starts with every register (except $0, k0 and
 * k1, which belong to the harness) holding a known value and ends by falling into
 * STREAM_END; it may use any other register, the stack pointer and the return address
 * included. Assembler reordering and $at use are off so that what is written is what runs.
 *
 * fidelity_scratch is 4 KiB of memory filled with a known pattern. A fault in a delay slot
 * resumes at the address in fidelity_resume_bd (SET_BD_RESUME), since the handler cannot
 * know which way the branch went.
 */
#define STREAM_BEGIN \
	.section .text.stream, "ax"; \
	.set noreorder; \
	.set noat; \
	.globl fidelity_stream; \
fidelity_stream:

#define STREAM_END \
	.globl fidelity_stream_end; \
fidelity_stream_end: \
	j	fidelity_stream_done; \
	nop

/* Uses $25 and $24. */
#define SET_BD_RESUME(label) \
	la	$25, label; \
	la	$24, fidelity_resume_bd; \
	sw	$25, 0($24)
