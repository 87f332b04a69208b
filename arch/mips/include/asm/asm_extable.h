/*
 * Assembly only: EX insn, reg, addr, fixup emits one memory access and its exception-table
 * entry, so that a fault on that access resumes at fixup instead of oopsing.
 */
#pragma once

	.macro	EX insn, reg, addr, fixup
9:	\insn	\reg, \addr
	.pushsection __ex_table, "a"
	.word	9b, \fixup
	.popsection
	.endm
