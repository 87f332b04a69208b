// Device names: which names are valid, and the allocation of the lowest free unit for a
// "%d" template ("eth%d" gives eth0, eth1, ...). A page serves as the bit set of the 32768
// units; the namespace's device list says which are taken. RTNL throughout.
#include <kernel/errno.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <lib/text/ctype.h>
#include <lib/find_bit.h>
#include <lib/text/sscanf.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

constexpr unsigned UNITS = PAGE_SIZE * 8;
static_assert(UNITS == 32768);

// The template must have at most one conversion, and that one "%d": the formatting below
// hands it one integer and nothing else.
bool
template_is_sound(const char *name, const char **percent)
{
	*percent = nullptr;
	for (unsigned i = 0; i < IFNAMSIZ - 1 && name[i]; i++) {
		if (name[i] != '%')
			continue;
		if (name[i + 1] != 'd' || strchr(name + i + 2, '%'))
			return false;
		*percent = name + i;
		return true;
	}
	return !strchr(name, '%');
}

int
lowest_free_unit(net_namespace *net, const char *name)
{
	const unsigned long page = get_zeroed_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	auto *inuse = reinterpret_cast<u32 *>(page);
	char buf[IFNAMSIZ];
	net_device *d;
	for_each_netdev(net, d) {
		int unit;
		if (sscanf(d->name, name, &unit) != 1 || unit < 0 || unit >= int(UNITS))
			continue;
		snprintf(buf, sizeof buf, name, unit);
		if (!strncmp(buf, d->name, IFNAMSIZ))
			inuse[unit / 32] |= 1u << (unit % 32);
	}
	const int unit = int(find_first_zero_bit(inuse, UNITS));
	free_page(page);
	return unit;
}

// The internal form: the unit chosen for name, its text in buf (IFNAMSIZ bytes).
int
__dev_alloc_name(net_namespace *net, const char *name, char *buf)
{
	const char *percent;
	if (!template_is_sound(name, &percent))
		return -EINVAL;
	int unit = 0;
	if (percent) {
		unit = lowest_free_unit(net, name);
		if (unit < 0)
			return unit;
		// A unit past the last one, or digits cut off by the 15 characters, find an
		// existing name (or none that fits) below.
		snprintf(buf, IFNAMSIZ, name, unit);
	} else {
		strlcpy(buf, name, IFNAMSIZ);
	}
	if (!__dev_get_by_name(net, buf) && (!percent || unit < int(UNITS)))
		return unit;
	return -ENFILE;
}

} // namespace

bool
dev_valid_name(const char *name)
{
	if (*name == '\0')
		return false;
	if (strlen(name) >= IFNAMSIZ)
		return false;
	if (!strcmp(name, ".") || !strcmp(name, ".."))
		return false;
	for (; *name; name++) {
		if (*name == '/' || *name == ':' || isspace(*name))
			return false;
	}
	return true;
}

int
dev_alloc_name(net_device *dev, const char *name)
{
	char buf[IFNAMSIZ];
	const int unit = __dev_alloc_name(dev_net(dev), name, buf);
	if (unit >= 0)
		strlcpy(dev->name, buf, IFNAMSIZ);
	return unit;
}

int
dev_alloc_name_check(net_namespace *net, const char *name)
{
	char buf[IFNAMSIZ];
	return __dev_alloc_name(net, name, buf);
}

int
dev_settle_name(net_namespace *net, net_device *dev, const char *name)
{
	if (!dev_valid_name(name))
		return -EINVAL;
	if (strchr(name, '%')) {
		char buf[IFNAMSIZ];
		const int unit = __dev_alloc_name(net, name, buf);
		if (unit < 0)
			return unit;
		strlcpy(dev->name, buf, IFNAMSIZ);
		return 0;
	}
	if (__dev_get_by_name(net, name))
		return -EEXIST;
	if (dev->name != name)
		strlcpy(dev->name, name, IFNAMSIZ);
	return 0;
}

} // namespace kernel
