// Old-style boot settings of network devices: "netdev=" and "ether=" give an interface
// name the interrupt, I/O base and memory window its legacy driver should use
// ("netdev=9,0x300,eth1"). Eight settings are kept for the life of the system; the probe
// of a legacy driver asks for them by name.
#include <kernel/init/init_options.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <lib/string.h>
#include <lib/text/cmdline.h>
#include <lib/text/vsprintf.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

struct ifmap_setting {
	unsigned long mem_start;
	unsigned long mem_end;
	unsigned short base_addr;
	unsigned char irq;
	unsigned char dma;
	unsigned char port;
};

struct netdev_boot_setting {
	char name[IFNAMSIZ];
	ifmap_setting map;
};

constexpr unsigned NETDEV_BOOT_SETUP_MAX = 8;
// Written while boot options are parsed, read-only afterwards.
netdev_boot_setting dev_boot_setup[NETDEV_BOOT_SETUP_MAX];

bool
slot_is_free(const netdev_boot_setting &s)
{
	return s.name[0] == '\0' || s.name[0] == ' ';
}

int
netdev_boot_setup_add(const char *name, const ifmap_setting &map)
{
	for (netdev_boot_setting &s : dev_boot_setup) {
		if (!slot_is_free(s))
			continue;
		memset(s.name, 0, sizeof s.name);
		strlcpy(s.name, name, sizeof s.name);
		s.map = map;
		return 1;
	}
	return 0;
}

const netdev_boot_setting *
setting_named(const char *name)
{
	for (const netdev_boot_setting &s : dev_boot_setup) {
		if (!slot_is_free(s) && !strcmp(name, s.name))
			return &s;
	}
	return nullptr;
}

} // namespace

// "irq,io,mem_start,mem_end,name": later numbers may be left out, the name may not.
int
netdev_boot_option(char *text)
{
	int ints[5] = {};
	const char *rest = get_options(text, 5, ints);
	if (!rest || !*rest)
		return 0;
	ifmap_setting map = {};
	if (ints[0] > 0)
		map.irq = static_cast<unsigned char>(ints[1]);
	if (ints[0] > 1)
		map.base_addr = static_cast<unsigned short>(ints[2]);
	if (ints[0] > 2)
		map.mem_start = static_cast<unsigned long>(ints[3]);
	if (ints[0] > 3)
		map.mem_end = static_cast<unsigned long>(ints[4]);
	return netdev_boot_setup_add(rest, map);
}

boot_option_register(netdev, "netdev=", netdev_boot_option);
boot_option_register(ether, "ether=", netdev_boot_option);

int
netdev_boot_setup_check(net_device *dev)
{
	const netdev_boot_setting *s = setting_named(dev->name);
	if (!s)
		return 0;
	dev->irq = s->map.irq;
	dev->base_addr = s->map.base_addr;
	dev->mem_start = s->map.mem_start;
	dev->mem_end = s->map.mem_end;
	return 1;
}

__init unsigned long
netdev_boot_io_base(const char *prefix, int unit)
{
	char name[IFNAMSIZ];
	snprintf(name, sizeof name, "%s%d", prefix, unit);
	if (__dev_get_by_name(&init_net, name))
		return 1;
	const netdev_boot_setting *s = setting_named(name);
	return s ? s->map.base_addr : 0;
}

} // namespace kernel
