// The files of /sys/class/net/<name>: the device's attributes, its "statistics" directory
// and the uevent keys of class "net". Shows format one field of the record; a device that
// is being unregistered answers EINVAL. Stores and the shows that need RTNL take it only by
// trylock: unregistration holds RTNL while it waits for sysfs users to leave, so a writer
// that blocked on it could deadlock. A busy RTNL restarts the system call instead.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/cred/capability.h>
#include <kernel/device/device.h>
#include <kernel/errno.h>
#include <kernel/mm/page.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/sched/task_ident.h>
#include <kernel/signal/signal.h>
#include <lib/compiler.h>
#include <lib/text/kstrtox.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/capability.h>

#include "net_sysfs.h"

namespace kernel {

namespace {

// A sysfs show buffer is one page, which bounds each formatted text here.
constexpr size_t PAGE_TEXT = 4096;

// Relies on the order of the registration states: those up to NETREG_REGISTERED pass, and the
// later ones, from unregistering onwards, do not.
bool
dev_isalive(const net_device *dev)
{
	return dev->reg_state <= NETREG_REGISTERED;
}

net_device *
file_dev(device *d)
{
	return to_net_dev(d);
}

// Shows one integer field of a live device.
template <typename T>
ssize_t
show_alive(const net_device *dev, char *buf, const char *fmt, T value)
{
	if (!dev_isalive(dev))
		return -EINVAL;
	return scnprintf(buf, PAGE_TEXT, fmt, value);
}

// Defines show_<field> with the signature the file table needs. The expression may use dev, which
// the generated body declares.
#define NETDEV_SHOW(field, fmt, expr)                                                        \
	ssize_t show_##field(device *d, const device_file *, char *buf)                     \
	{                                                                                   \
		const net_device *dev = file_dev(d);                                        \
		return show_alive(dev, buf, fmt, expr);                                     \
	}

// The casts make each value match its format. %#x prints 0x1003 for flags of that value but a bare
// 0 for zero.
NETDEV_SHOW(netdev_group, "%d\n", dev->group)
NETDEV_SHOW(type, "%d\n", int(dev->type))
NETDEV_SHOW(dev_id, "%#x\n", unsigned(dev->dev_id))
NETDEV_SHOW(dev_port, "%d\n", int(dev->dev_port))
NETDEV_SHOW(iflink, "%d\n", dev->iflink)
NETDEV_SHOW(ifindex, "%d\n", dev->ifindex)
NETDEV_SHOW(addr_assign_type, "%d\n", int(dev->addr_assign_type))
NETDEV_SHOW(addr_len, "%d\n", int(dev->addr_len))
NETDEV_SHOW(link_mode, "%d\n", int(read_unlocked(&dev->link_mode)))
NETDEV_SHOW(mtu, "%d\n", int(dev->mtu))
NETDEV_SHOW(flags, "%#x\n", dev->flags)
NETDEV_SHOW(tx_queue_len, "%lu\n", dev->tx_queue_len)

#undef NETDEV_SHOW

ssize_t
show_name_assign_type(device *d, const device_file *, char *buf)
{
	const net_device *dev = file_dev(d);
	// An unknown origin is refused rather than printed as a number, even when the device is alive.
	if (dev->name_assign_type == NET_NAME_UNKNOWN)
		return -EINVAL;
	return show_alive(dev, buf, "%d\n", int(dev->name_assign_type));
}

// "%*phC\n": the bytes in hex, colon-separated.
ssize_t
format_hw_address(char *buf, const u8 *addr, unsigned len)
{
	size_t n = 0;
	// scnprintf returns what it actually wrote, so n cannot pass the page and the remaining size
	// stays valid. Six address bytes give 17 characters and the newline, 18 in all; a length of
	// zero gives a lone newline.
	for (unsigned i = 0; i < len; i++)
		n += size_t(scnprintf(buf + n, PAGE_TEXT - n, i ? ":%02x" : "%02x", addr[i]));
	n += size_t(scnprintf(buf + n, PAGE_TEXT - n, "\n"));
	return ssize_t(n);
}

ssize_t
show_address(device *d, const device_file *, char *buf)
{
	const net_device *dev = file_dev(d);
	if (!dev_isalive(dev))
		return -EINVAL;
	return format_hw_address(buf, dev->dev_addr, dev->addr_len);
}

ssize_t
show_broadcast(device *d, const device_file *, char *buf)
{
	const net_device *dev = file_dev(d);
	if (!dev_isalive(dev))
		return -EINVAL;
	// The broadcast address has no length of its own; it shares addr_len with the device address.
	return format_hw_address(buf, dev->broadcast, dev->addr_len);
}

ssize_t
show_carrier(device *d, const device_file *, char *buf)
{
	const net_device *dev = file_dev(d);
	// The carrier means something just while the interface is up, so the test is for running
	// rather than for registered.
	if (!netif_running(dev))
		return -EINVAL;
	// The state bit records a missing carrier, so the answer is inverted: bit set prints 0. The
	// dormant bit below is printed as it stands.
	return scnprintf(buf, PAGE_TEXT, "%d\n",
			 (dev->state & (1ul << __LINK_STATE_NOCARRIER)) ? 0 : 1);
}

ssize_t
show_dormant(device *d, const device_file *, char *buf)
{
	const net_device *dev = file_dev(d);
	if (!netif_running(dev))
		return -EINVAL;
	return scnprintf(buf, PAGE_TEXT, "%d\n",
			 (dev->state & (1ul << __LINK_STATE_DORMANT)) ? 1 : 0);
}

ssize_t
show_carrier_changes(device *d, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_TEXT, "%d\n", file_dev(d)->carrier_changes);
}

ssize_t
show_operstate(device *d, const device_file *, char *buf)
{
	// Indexed by the operational state, so the order of the names must follow those values, from 0
	// for unknown to 6 for up.
	static const char *const names[] = {"unknown", "notpresent", "down", "lowerlayerdown",
					    "testing", "dormant", "up"};
	const net_device *dev = file_dev(d);
	// An interface that is not running reads as "down" whatever operstate holds. A value past the
	// table is refused before it is used as an index.
	unsigned state = netif_running(dev) ? dev->operstate : IF_OPER_DOWN;
	if (state >= sizeof names / sizeof names[0])
		return -EINVAL;
	return scnprintf(buf, PAGE_TEXT, "%s\n", names[state]);
}

// Marks the task as having work before it returns to user space and asks the system-call
// layer to repeat the call: there is no signal, so the call restarts transparently.
ssize_t
restart_syscall()
{
	current_thread_info()->flags |= thread_flag::sigpending;
	return -SIGNAL_RESTART_ALWAYS;
}

// The driver's link settings of a running device, under RTNL; -EINVAL without them.
ssize_t
show_link_setting(device *d, char *buf, ssize_t (*show)(const ethtool_cmd &, char *))
{
	net_device *dev = file_dev(d);
	if (!rtnl_trylock())
		return restart_syscall();
	// Stays as it is both when the device is down and when the driver gives no settings; settings
	// is read just after a successful call.
	ssize_t n = -EINVAL;
	ethtool_cmd settings;
	if (netif_running(dev) && !__ethtool_get_settings(dev, &settings))
		n = show(settings, buf);
	rtnl_unlock();
	return n;
}

ssize_t
show_speed(device *d, const device_file *, char *buf)
{
	// The lambda captures nothing, so it converts to the plain function pointer that
	// show_link_setting takes.
	return show_link_setting(d, buf, [](const ethtool_cmd &settings, char *text) -> ssize_t {
		return scnprintf(text, PAGE_TEXT, "%u\n", ethtool_cmd_speed(&settings));
	});
}

ssize_t
show_duplex(device *d, const device_file *, char *buf)
{
	return show_link_setting(d, buf, [](const ethtool_cmd &settings, char *text) -> ssize_t {
		// Any value other than half or full, including one a driver leaves undetermined, reads as
		// "unknown".
		const char *duplex = settings.duplex == DUPLEX_HALF   ? "half"
				     : settings.duplex == DUPLEX_FULL ? "full"
								      : "unknown";
		return scnprintf(text, PAGE_TEXT, "%s\n", duplex);
	});
}

ssize_t
show_ifalias(device *d, const device_file *, char *buf)
{
	const net_device *dev = file_dev(d);
	if (!rtnl_trylock())
		return restart_syscall();
	// RTNL keeps the string in place while it is copied, since store_ifalias changes it under the
	// same lock. Without an alias the file reads as empty, with no newline.
	ssize_t n = dev->ifalias ? scnprintf(buf, PAGE_TEXT, "%s\n", dev->ifalias) : 0;
	rtnl_unlock();
	return n;
}

ssize_t
show_phys_port_id(device *d, const device_file *, char *buf)
{
	net_device *dev = file_dev(d);
	if (!rtnl_trylock())
		return restart_syscall();
	ssize_t n = -EINVAL;
	if (dev_isalive(dev)) {
		netdev_phys_item_id ppid{};
		// A failure here is returned unchanged. On success n is replaced by the text length: the
		// bytes 0a 1b give "0a1b" and a newline, so 5.
		n = dev_get_phys_port_id(dev, &ppid);
		if (!n) {
			size_t len = 0;
			// Bounded by the array as well as by the reported length, so an oversized id_len
			// cannot read past the id.
			for (unsigned i = 0; i < ppid.id_len && i < sizeof ppid.id; i++)
				len += size_t(scnprintf(buf + len, PAGE_TEXT - len, "%02x", ppid.id[i]));
			len += size_t(scnprintf(buf + len, PAGE_TEXT - len, "\n"));
			n = ssize_t(len);
		}
	}
	rtnl_unlock();
	return n;
}

// ---- Stores ----

bool
may_change(const net_device *dev)
{
	// The capability is checked in the user namespace that owns the device's network namespace, so
	// a container's administrator may change the container's own devices.
	return ns_capable(dev_net(dev)->user_ns, CAP_NET_ADMIN);
}

// The common path of the numeric stores. Permission and number are checked before the lock is
// tried, so a bad request fails at once and is not restarted; set then runs under RTNL on a live
// device.
ssize_t
netdev_attr_store(device *d, const char *buf, size_t len, int (*set)(net_device *, unsigned long))
{
	net_device *dev = file_dev(d);
	if (!may_change(dev))
		return -EPERM;
	unsigned long value;
	// Base 0 takes the base from the prefix: 1500, 0x5dc and 02734 all mean the same MTU. Flags
	// can thus be written in the form they are shown.
	int err = _kstrtoul(buf, 0, &value);
	if (err)
		return err;
	if (!rtnl_trylock())
		return restart_syscall();
	ssize_t ret = 0;
	if (dev_isalive(dev)) {
		err = set(dev, value);
		// Success returns the full length, which tells the writer that all its input was consumed.
		ret = err ? err : ssize_t(len);
	}
	rtnl_unlock();
	return ret;
}

int
set_group(net_device *dev, unsigned long value)
{
	dev_set_group(dev, int(value));
	return 0;
}

int
set_carrier(net_device *dev, unsigned long value)
{
	// Matches show_carrier, which also refuses a device that is not running. Below, any value
	// other than zero means carrier on.
	if (!netif_running(dev))
		return -EINVAL;
	return dev_change_carrier(dev, value != 0);
}

int
set_mtu(net_device *dev, unsigned long value)
{
	return dev_set_mtu(dev, int(value));
}

// The lock requirement is met by netdev_attr_store, which calls set between its trylock and
// unlock.
int
set_flags(net_device *dev, unsigned long value) REQUIRES(rtnl_mutex)
{
	return dev_change_flags(dev, unsigned(value));
}

int
set_tx_queue_len(net_device *dev, unsigned long value)
{
	dev->tx_queue_len = value;
	return 0;
}

ssize_t
store_netdev_group(device *d, const device_file *, const char *buf, size_t len)
{
	return netdev_attr_store(d, buf, len, set_group);
}

ssize_t
store_carrier(device *d, const device_file *, const char *buf, size_t len)
{
	return netdev_attr_store(d, buf, len, set_carrier);
}

ssize_t
store_mtu(device *d, const device_file *, const char *buf, size_t len)
{
	return netdev_attr_store(d, buf, len, set_mtu);
}

ssize_t
store_flags(device *d, const device_file *, const char *buf, size_t len)
{
	return netdev_attr_store(d, buf, len, set_flags);
}

ssize_t
store_tx_queue_len(device *d, const device_file *, const char *buf, size_t len)
{
	// Stricter than the other stores: the capability is needed in the initial user namespace, and
	// netdev_attr_store then makes its usual check as well.
	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	return netdev_attr_store(d, buf, len, set_tx_queue_len);
}

ssize_t
store_ifalias(device *d, const device_file *, const char *buf, size_t len)
{
	net_device *dev = file_dev(d);
	if (!may_change(dev))
		return -EPERM;
	// Text, not a number, so this store does not use netdev_attr_store. One trailing newline, as
	// echo adds, is left out of the alias.
	size_t count = len;
	if (count && buf[count - 1] == '\n')
		count--;
	if (!rtnl_trylock())
		return restart_syscall();
	const int err = dev_set_ifalias(dev, buf, count);
	rtnl_unlock();
	// Returns the original length, not count: "uplink" with a newline stores 6 characters and
	// returns 7. Returning 6 would make the writer send the newline again as a new alias.
	return err < 0 ? err : ssize_t(len);
}

// Files with mode 0644 have a store function and those with 0444 have none; keep the two in step
// when adding an entry.
device_file netdev_files[] = {
	{{"netdev_group", 0644}, show_netdev_group, store_netdev_group},
	{{"type", 0444}, show_type, nullptr},
	{{"dev_id", 0444}, show_dev_id, nullptr},
	{{"dev_port", 0444}, show_dev_port, nullptr},
	{{"iflink", 0444}, show_iflink, nullptr},
	{{"ifindex", 0444}, show_ifindex, nullptr},
	{{"name_assign_type", 0444}, show_name_assign_type, nullptr},
	{{"addr_assign_type", 0444}, show_addr_assign_type, nullptr},
	{{"addr_len", 0444}, show_addr_len, nullptr},
	{{"link_mode", 0444}, show_link_mode, nullptr},
	{{"address", 0444}, show_address, nullptr},
	{{"broadcast", 0444}, show_broadcast, nullptr},
	{{"speed", 0444}, show_speed, nullptr},
	{{"duplex", 0444}, show_duplex, nullptr},
	{{"dormant", 0444}, show_dormant, nullptr},
	{{"operstate", 0444}, show_operstate, nullptr},
	{{"carrier_changes", 0444}, show_carrier_changes, nullptr},
	{{"ifalias", 0644}, show_ifalias, store_ifalias},
	{{"carrier", 0644}, show_carrier, store_carrier},
	{{"mtu", 0644}, show_mtu, store_mtu},
	{{"flags", 0644}, show_flags, store_flags},
	{{"tx_queue_len", 0644}, show_tx_queue_len, store_tx_queue_len},
	{{"phys_port_id", 0444}, show_phys_port_id, nullptr},
};
constexpr size_t NETDEV_FILE_COUNT = sizeof netdev_files / sizeof netdev_files[0];

// One entry longer than the file table: the last stays null and ends the list.
// netdev_sysfs_files_init fills the others.
sysfs_attribute *netdev_attrs[NETDEV_FILE_COUNT + 1];

// With no name, the files go straight into the device's directory instead of a subdirectory.
const sysfs_attribute_set netdev_group = {
	.name = nullptr,
	.is_visible = nullptr,
	.attributes = netdev_attrs,
	.binary_attributes = nullptr,
};

// ---- "statistics": field n of link_stats64 is the file of index n ----

struct stats_file {
	// Must stay the first member: show_statistic is handed a pointer to it and casts that back to
	// the whole record to find the index.
	device_file file;
	unsigned index;
};

ssize_t
show_statistic(device *d, const device_file *file, char *buf)
{
	net_device *dev = file_dev(d);
	if (!dev_isalive(dev))
		return -EINVAL;
	link_stats64 stats;
	dev_get_stats(dev, &stats);
	static_assert(__builtin_offsetof(stats_file, file) == 0);
	const unsigned index = reinterpret_cast<const stats_file *>(file)->index;
	// The record is read as an array of u64 starting at rx_packets, so index 2 is rx_bytes. The
	// assertions after the table guard this layout.
	const u64 *fields = &stats.rx_packets;
	return scnprintf(buf, PAGE_TEXT, "%llu\n", static_cast<unsigned long long>(fields[index]));
}

// The name becomes the file name and n the position of the field in link_stats64; nothing ties the
// two together, so a new entry needs the right number.
#define STAT(name, n) {{{#name, 0444}, show_statistic, nullptr}, n}
stats_file stats_files[] = {
	STAT(rx_packets, 0), STAT(tx_packets, 1), STAT(rx_bytes, 2), STAT(tx_bytes, 3),
	STAT(rx_errors, 4), STAT(tx_errors, 5), STAT(rx_dropped, 6), STAT(tx_dropped, 7),
	STAT(multicast, 8), STAT(collisions, 9), STAT(rx_length_errors, 10),
	STAT(rx_over_errors, 11), STAT(rx_crc_errors, 12), STAT(rx_frame_errors, 13),
	STAT(rx_fifo_errors, 14), STAT(rx_missed_errors, 15), STAT(tx_aborted_errors, 16),
	STAT(tx_carrier_errors, 17), STAT(tx_fifo_errors, 18), STAT(tx_heartbeat_errors, 19),
	STAT(tx_window_errors, 20), STAT(rx_compressed, 21), STAT(tx_compressed, 22),
};
#undef STAT
constexpr size_t STATS_FILE_COUNT = sizeof stats_files / sizeof stats_files[0];
// Together these catch a field added or moved: there must be one file per u64, 23 in all, and the
// last must lie at byte 176.
static_assert(STATS_FILE_COUNT == sizeof(link_stats64) / sizeof(u64));
static_assert(__builtin_offsetof(link_stats64, tx_compressed) == 8 * 22);

sysfs_attribute *stats_attrs[STATS_FILE_COUNT + 1];

const sysfs_attribute_set statistics_group = {
	.name = "statistics",
	.is_visible = nullptr,
	.attributes = stats_attrs,
	.binary_attributes = nullptr,
};

// An empty directory: a group without any list is refused, and the device with it.
sysfs_attribute *wireless_attrs[] = {nullptr};

const sysfs_attribute_set wireless_group = {
	.name = "wireless",
	.is_visible = nullptr,
	.attributes = wireless_attrs,
	.binary_attributes = nullptr,
};

} // namespace

const sysfs_attribute_set *net_class_groups[] = {&netdev_group, nullptr};

// Has to run before a directory is made from these groups; until then both lists begin with null
// and so describe no files.
__init void
netdev_sysfs_files_init()
{
	for (size_t i = 0; i < NETDEV_FILE_COUNT; i++)
		netdev_attrs[i] = &netdev_files[i].attr;
	for (size_t i = 0; i < STATS_FILE_COUNT; i++)
		stats_attrs[i] = &stats_files[i].file.attr;
}

// The array needs room for four entries: the driver's group, statistics, wireless and the closing
// null. Slot 0 must hold the driver's group or null on entry. A second run over the same array
// could take statistics_group for the driver's and list it twice.
void
netdev_sysfs_groups_fill(net_device *dev, const sysfs_attribute_set **groups)
{
	size_t n = 0;
	if (groups[0])	// the driver's own group
		n++;
	groups[n++] = &statistics_group;
	if (dev->wireless_handlers)
		groups[n++] = &wireless_group;
	groups[n] = nullptr;
}

// Adds INTERFACE and IFINDEX to the event, for example eth0 and 2. The first failure, such as a
// full environment, skips the rest and is returned.
int
netdev_sysfs_uevent(device *d, uevent_environment *env)
{
	const net_device *dev = file_dev(d);
	int err = add_uevent_var(env, "INTERFACE=%s", dev->name);
	if (!err)
		err = add_uevent_var(env, "IFINDEX=%d", dev->ifindex);
	return err;
}

} // namespace kernel
