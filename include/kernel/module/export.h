// Exporting a symbol to modules: an export_entry in a section of its own named after the
// symbol's link name ("__ksymtab+<name>"), so that the link, which sorts those sections by
// name, leaves each table sorted for the loader's binary search. The name text goes to
// "__ksymtab_strings". The entry is written by the assembler because only it knows the link
// name of a C++ symbol; the function holding the statement lies in init text and is never
// called.
#pragma once

#define EXPORT_SYMBOL_TABLE_(sym, tag, table)                                               \
	[[gnu::used, gnu::section(".init.text")]] static void export_emit_##tag()           \
	{                                                                                   \
		asm volatile(".pushsection \"" table "+%0\", \"a\"\n\t.balign 4\n\t"        \
			     ".long %0\n\t.long 9f\n\t.popsection\n\t"                      \
			     ".pushsection \"__ksymtab_strings\", \"aMS\", @progbits, 1\n"  \
			     "9:\t.asciz \"%0\"\n\t.popsection" ::"i"(&(sym)));             \
	}

// sym is the expression naming the symbol (kernel::printk); tag a unique identifier.
#define EXPORT_SYMBOL_AS(sym, tag) EXPORT_SYMBOL_TABLE_(sym, tag, "__ksymtab")
#define EXPORT_SYMBOL_GPL_AS(sym, tag) EXPORT_SYMBOL_TABLE_(sym, tag, "__ksymtab_gpl")
#define EXPORT_SYMBOL(sym) EXPORT_SYMBOL_AS(sym, sym)
#define EXPORT_SYMBOL_GPL(sym) EXPORT_SYMBOL_GPL_AS(sym, sym)
