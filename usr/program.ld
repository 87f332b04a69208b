/*
 * User test programs: one statically linked image at 4 MB, its text (read and execute) and
 * its data (read and write) in separate pages so that each gets an area of its own.
 */
OUTPUT_ARCH(mips)
ENTRY(_start)

PHDRS
{
	text PT_LOAD FLAGS(5);
	data PT_LOAD FLAGS(6);
}

SECTIONS
{
	. = 0x00400000;
	.text : {
		*(.text.start)
		*(.text .text.*)
	} :text
	.rodata : { *(.rodata .rodata.*) } :text
	. = ALIGN(4096);
	/* The GOT the linker makes goes with the data: behind .bss it would put .bss in the file. */
	.data : { *(.data .data.*) *(.got) *(.sdata .sdata.*) } :data
	/* The start code calls each entry before main. */
	.init_array : {
		usr_init_array_start = .;
		KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) .init_array))
		usr_init_array_end = .;
	} :data
	.bss : { *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) } :data
	/DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) }
}
