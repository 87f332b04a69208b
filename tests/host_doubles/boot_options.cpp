// The boot-option table: the test's boot_options, in place of the linker's section.
#include "host_doubles.h"

#include <kernel/init/init_options.h>

namespace kernel {

const boot_option *
boot_option_table_begin()
{
	return host_double::boot_options.data();
}

const boot_option *
boot_option_table_end()
{
	return host_double::boot_options.data() + host_double::boot_options.size();
}

} // namespace kernel
