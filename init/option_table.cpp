// The boot-option table: the records that every option's owner registered in the
// ".init.setup" section, gathered by the linker between __setup_start and __setup_end.
#include <kernel/init/init_options.h>
#include <lib/compiler.h>

namespace kernel {

extern "C" const boot_option __setup_start[];
extern "C" const boot_option __setup_end[];

__init const boot_option *
boot_option_table_begin()
{
	return __setup_start;
}

__init const boot_option *
boot_option_table_end()
{
	return __setup_end;
}

} // namespace kernel
