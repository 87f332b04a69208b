/*
 * Both machines load the program at the same kseg0 address, well above the comparison
 * machine's boot data at the bottom of RAM. The start code and the instruction streams come
 * first so that their addresses (which show up in link registers and exception EPCs) are the
 * same in the board and the comparison variant, whose console code differs in size. The
 * fidelity area sits at a fixed address for the same reason.
 */
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
	. = 0x80100000;
	.text : {
		*(.text.start)
		*(.text.stream)
		*(.text .text.*)
	}
	.rodata : { *(.rodata .rodata.*) }
	.data : { *(.data .data.* .sdata .sdata.*) }
	.bss (NOLOAD) : {
		__bss_start = .;
		*(.bss .bss.* .sbss .sbss.* COMMON)
		. = ALIGN(16);
		__bss_end = .;
	}
	. = ALIGN(16);
	. += 0x4000;
	__stack_top = .;

	/* Written by the fidelity harness before every run; never loaded. */
	.fidelity 0x80180000 (NOLOAD) : { *(.fidelity) }

	/DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.note*) }
}
