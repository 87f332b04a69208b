// The system type shown in /proc/cpuinfo: the chip and its revision.
#include <asm/mm/io.h>
#include <lib/text/vsprintf.h>

#include "adm8668.h"

namespace kernel {

namespace {

char system_type[32];

} // namespace

const char *
board_system_type()
{
	u32 id = ioread32(reinterpret_cast<const volatile void *>(adm8668::chip_id));
	snprintf(system_type, sizeof system_type, "ADM%xr%x", id >> 16, id & 0xffff);
	return system_type;
}

} // namespace kernel
