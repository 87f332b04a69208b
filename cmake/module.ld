/* A loadable module: one relocatable object whose tables the loader finds by section name.
   The export tables are sorted by name, as each entry's section is named after its symbol. */
SECTIONS
{
	.gnu.linkonce.this_module : { KEEP(*(.gnu.linkonce.this_module)) }
	.modinfo : { KEEP(*(.modinfo)) }
	__param : { KEEP(*(__param)) }
	__ksymtab : { KEEP(*(SORT(__ksymtab+*))) }
	__ksymtab_gpl : { KEEP(*(SORT(__ksymtab_gpl+*))) }
	__ksymtab_strings : { KEEP(*(__ksymtab_strings)) }
	__ex_table : { KEEP(*(__ex_table)) }
	__dbe_table : { KEEP(*(__dbe_table)) }
	.init.text : { *(.init.text .init.text.*) }
	.init.data : { *(.init.data .init.data.*) }
}
