// The boot options of the resource tree. "reserve=start,count[,start,count...]" keeps up to
// four ranges away from drivers: each becomes a busy "reserved" node, in the memory tree
// from 0x10000 up and in the port tree below. "iomem=relaxed" or "iomem=strict" sets
// whether busy, exclusive memory regions are closed to /dev/mem (strict wins when both are
// given).
#include <kernel/device/ioport.h>
#include <kernel/init/init_options.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <lib/text/cmdline.h>

#include "resource_internal.h"

namespace kernel {

namespace {

constexpr int reserve_slots = 4;
constinit resource reserved_nodes[reserve_slots] = {};
int reserved_used;

__init int
reserve_option(char *text)
{
	while (reserved_used < reserve_slots) {
		int start, count;
		if (get_option(&text, &start) != 2)
			break;
		int more = get_option(&text, &count);
		if (!more)
			break;
		resource *node = &reserved_nodes[reserved_used];
		resource *root = u32(start) >= 0x10000 ? &iomem_resource : &ioport_resource;
		*node = {};
		node->name = "reserved";
		node->start = u32(start);
		node->end = u32(start) + u32(count) - 1;
		node->flags = IORESOURCE_BUSY;
		if (request_resource(root, node) == 0)
			reserved_used++;
		if (more != 2)
			break;
	}
	return 1;
}

__init int
iomem_option(char *text)
{
	if (strstr(text, "relaxed"))
		iomem_strict = false;
	if (strstr(text, "strict"))
		iomem_strict = true;
	return 1;
}

} // namespace

boot_option_register(reserve, "reserve=", reserve_option);
boot_option_register(iomem, "iomem=", iomem_option);

} // namespace kernel
