/*
 * The kernel image: linked and loaded at 0x80010000 in the cached kernel segment, above the
 * exception vectors at 0x80000000. Boot-only code and data sit together between
 * __init_begin and __init_end so that their pages can be handed back once start-up is over.
 */
OUTPUT_ARCH(mips)
ENTRY(kernel_text_start)

/*
 * The block functions under their C names, for the calls the compiler emits on its own
 * (structure copies and zeroing): the kernel's own functions, without a wrapper's second
 * call on every one (this target makes no tail calls). Host test programs get these names
 * from their C library.
 */
memcpy = _ZN6kernel11out_of_line6memcpyEPvPKvj;
memmove = _ZN6kernel11out_of_line7memmoveEPvPKvj;
memset = _ZN6kernel11out_of_line6memsetEPvij;
memcmp = _ZN6kernel11out_of_line6memcmpEPKvS2_j;

SECTIONS
{
	. = 0x80010000;
	_text = .;
	.text : {
		KEEP(*(.text.head))
		*(.text .text.*)
	}
	_etext = .;

	. = ALIGN(4096);
	__init_begin = .;
	.init.text : { *(.init.text .init.text.*) }
	.init.data : {
		*(.init.data .init.data.*)
		/* The built-in initial file system: newc archives, one after the other. */
		. = ALIGN(4);
		__initramfs_start = .;
		KEEP(*(.init.ramfs))
		__initramfs_end = .;
		. = ALIGN(4);
		__initcall_start = .;
		KEEP(*(.initcall.early))
		__initcall0_start = .;
		KEEP(*(.initcall.0))
		__initcall1_start = .;
		KEEP(*(.initcall.1))
		__initcall2_start = .;
		KEEP(*(.initcall.2))
		__initcall3_start = .;
		KEEP(*(.initcall.3))
		__initcall4_start = .;
		KEEP(*(.initcall.4))
		__initcall5_start = .;
		KEEP(*(.initcall.5))
		KEEP(*(.initcall.5.rootfs))
		__initcall6_start = .;
		KEEP(*(.initcall.6))
		__initcall7_start = .;
		KEEP(*(.initcall.7))
		__initcall_end = .;
		. = ALIGN(4);
		__setup_start = .;
		KEEP(*(.init.setup))
		__setup_end = .;
		. = ALIGN(4);
		__kernel_tests_start = .;
		KEEP(*(.kernel_tests))
		__kernel_tests_end = .;
		. = ALIGN(4);
		__kernel_benchmarks_start = .;
		KEEP(*(.kernel_benchmarks))
		__kernel_benchmarks_end = .;
	}
	/*
	 * Up to the boundary the boot stack needs: padding here is handed back with the rest,
	 * where padding in front of .data would stay.
	 */
	. = ALIGN(8192);
	__init_end = .;

	/*
	 * The objects aligned to a page or more, packed behind the init region's aligned end:
	 * the boot task's stack (8 KiB) and the zero-filled page tables. Among the others each
	 * would leave a hole of up to its alignment in front of it.
	 */
	.data.aligned : {
		KEEP(*(.data.init_task))
		*(.bss.page_aligned)
	}

	/* Its strings never change nor go: a name that is one of them need not be copied. */
	.rodata : {
		__start_rodata = .;
		*(.rodata .rodata.*)
		/* The kernel's parameters stay for the whole run: sysfs reads them after start-up. */
		. = ALIGN(4);
		__kernel_param_start = .;
		KEEP(*(.kernel_param))
		__kernel_param_end = .;
		/* The "%p" forms that subsystems above the library give their objects. */
		. = ALIGN(4);
		__start_pointer_formats = .;
		KEEP(*(pointer_formats))
		__stop_pointer_formats = .;
		/* The policy that "%pK" asks before it shows a pointer. */
		. = ALIGN(4);
		__start_pointer_policies = .;
		KEEP(*(pointer_policies))
		__stop_pointer_policies = .;
		/* The lookup that names the module holding a code address for "%pS". */
		. = ALIGN(4);
		__start_code_region_lookups = .;
		KEEP(*(code_region_lookups))
		__stop_code_region_lookups = .;
		__end_rodata = .;
	}
	/* The export tables, each sorted by name: an entry's section is named after its symbol. */
	. = ALIGN(4);
	__ksymtab : {
		__start___ksymtab = .;
		KEEP(*(SORT(__ksymtab+*)))
		__stop___ksymtab = .;
	}
	__ksymtab_gpl : {
		__start___ksymtab_gpl = .;
		KEEP(*(SORT(__ksymtab_gpl+*)))
		__stop___ksymtab_gpl = .;
	}
	__ksymtab_strings : {
		KEEP(*(__ksymtab_strings))
	}
	/* The kernel's ELF notes (its build identity), which /sys/kernel/notes shows. */
	. = ALIGN(4);
	.notes : {
		__start_notes = .;
		KEEP(*(.note.gnu.build-id))
		__stop_notes = .;
	}
	/* Faulting instructions and their fix-ups, sorted at start-up. */
	. = ALIGN(4);
	__ex_table : {
		__start___ex_table = .;
		KEEP(*(__ex_table))
		__stop___ex_table = .;
	}
	/*
	 * Each object of .data keeps its place within its page: some measured paths (bridge
	 * forwarding among 10 000 stations, the receive copy buffer's allocation) move by 1-5%
	 * with it.
	 */
	. = ALIGN(4096);
	.data : {
		*(.data .data.* .sdata .sdata.*)
	}
	_edata = .;

	.bss (NOLOAD) : {
		. = ALIGN(4);
		__bss_start = .;
		*(.bss .bss.* .sbss .sbss.* COMMON)
		. = ALIGN(4);
		__bss_stop = .;
	}
	_end = .;

	/* Nothing runs static constructors: every object must be initialised at compile time. */
	.init_array : { *(.init_array .init_array.*) }
	ASSERT(SIZEOF(.init_array) == 0, "a kernel object needs a static constructor")

	/DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.note*) *(.eh_frame*) }
}
