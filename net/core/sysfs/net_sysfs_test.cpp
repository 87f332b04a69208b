// The sysfs side of a device with two transmit queues and counters of its own, read
// through a sysfs mount as a program would: each statistics file shows its own field, the
// queue objects follow the real queue count and go with the device.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/open.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/super.h>
#include <kernel/ktest.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/printk/printk.h>
#include <kernel/signal/signal.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

const netdev_operations ktsys_ops = {};

void
ktsys_setup(net_device *dev)
{
	dev->netdev_ops = &ktsys_ops;
	dev->type = ARPHRD_ETHER;
	dev->addr_len = 6;
	dev->mtu = 1500;
}

vfsmount *
sysfs_test_mount()
{
	fs_type *type = get_fs_type("sysfs");
	if (!type)
		return nullptr;
	vfsmount *m = kern_mount_data(type, nullptr);
	return IS_ERR(m) ? nullptr : m;
}

// The text of name under the mount, NUL-terminated; "(error N)" when it cannot be read.
void
sysfs_read(vfsmount *m, const char *name, char *out, size_t size)
{
	file *f = file_open_root(m->root, m, name, O_RDONLY, 0);
	if (IS_ERR(f)) {
		snprintf(out, size, "(error %ld)", PTR_ERR(f));
		return;
	}
	s64 pos = 0;
	const ssize_t got = vfs_read(f, user_ptr<char>(reinterpret_cast<uintptr_t>(out)), size - 1,
				     &pos);
	if (got < 0)
		snprintf(out, size, "(error %ld)", long(got));
	else
		out[got] = '\0';
	fput(f);
}

// What one write of text to name returned, or the open's error.
long
sysfs_write(vfsmount *m, const char *name, const char *text)
{
	file *f = file_open_root(m->root, m, name, O_WRONLY, 0);
	if (IS_ERR(f))
		return PTR_ERR(f);
	s64 pos = 0;
	const long ret = vfs_write(f, user_ptr<const char>(reinterpret_cast<uintptr_t>(text)),
				   strlen(text), &pos);
	fput(f);
	return ret;
}

bool
sysfs_exists(vfsmount *m, const char *name)
{
	file *f = file_open_root(m->root, m, name, O_RDONLY, 0);
	if (IS_ERR(f))
		return false;
	fput(f);
	return true;
}

const char *const stat_names[23] = {
	"rx_packets", "tx_packets", "rx_bytes", "tx_bytes", "rx_errors", "tx_errors",
	"rx_dropped", "tx_dropped", "multicast", "collisions", "rx_length_errors",
	"rx_over_errors", "rx_crc_errors", "rx_frame_errors", "rx_fifo_errors",
	"rx_missed_errors", "tx_aborted_errors", "tx_carrier_errors", "tx_fifo_errors",
	"tx_heartbeat_errors", "tx_window_errors", "rx_compressed", "tx_compressed"};

} // namespace

KTEST(net_sysfs, each_statistics_file_shows_its_own_counter_with_the_core_drops)
{
	vfsmount *m = sysfs_test_mount();
	net_device *dev = alloc_netdev(0, "ktsys%d", NET_NAME_ENUM, ktsys_setup);
	KTEST_EXPECT(m && dev);
	if (!m || !dev || register_netdev(dev)) {
		free_netdev(dev);
		kern_unmount(m);
		return;
	}
	unsigned long *counter = &dev->stats.rx_packets;
	for (int i = 0; i < 23; i++)
		counter[i] = static_cast<unsigned long>(1000 + i);
	dev->rx_dropped = 5;
	dev->tx_dropped = 7;
	int right = 0;
	for (int i = 0; i < 23; i++) {
		char name[96], text[32], want[32];
		snprintf(name, sizeof name, "class/net/%s/statistics/%s", dev->name, stat_names[i]);
		sysfs_read(m, name, text, sizeof text);
		const unsigned extra = i == 6 ? 5 : i == 7 ? 7 : 0;
		snprintf(want, sizeof want, "%u\n", 1000 + i + extra);
		if (!strcmp(text, want))
			right++;
		else
			printk("    %s: %s", stat_names[i], text);
	}
	KTEST_EXPECT_EQ(right, 23);
	char path[96], text[128];
	snprintf(path, sizeof path, "class/net/%s/uevent", dev->name);
	sysfs_read(m, path, text, sizeof text);
	char keys[64];
	snprintf(keys, sizeof keys, "INTERFACE=%s\nIFINDEX=%d\n", dev->name, dev->ifindex);
	KTEST_EXPECT(strstr(text, keys) != nullptr);
	snprintf(path, sizeof path, "class/net/%s/name_assign_type", dev->name);
	sysfs_read(m, path, text, sizeof text);
	KTEST_EXPECT_STREQ(text, "1\n");
	unregister_netdev(dev);
	free_netdev(dev);
	kern_unmount(m);
}

KTEST(net_sysfs, queue_objects_follow_the_real_transmit_queue_count)
{
	vfsmount *m = sysfs_test_mount();
	net_device *dev = alloc_netdev_mqs(0, "ktsys%d", NET_NAME_ENUM, ktsys_setup, 3, 1);
	KTEST_EXPECT(m && dev);
	if (!m || !dev || netif_set_real_num_tx_queues(dev, 2) || register_netdev(dev)) {
		free_netdev(dev);
		kern_unmount(m);
		return;
	}
	char name[16];
	strlcpy(name, dev->name, sizeof name);
	auto queue = [&](const char *q) {
		char path[96];
		snprintf(path, sizeof path, "class/net/%s/queues/%s", name, q);
		return sysfs_exists(m, path);
	};
	KTEST_EXPECT(queue("tx-0") && queue("tx-1") && !queue("tx-2") && !queue("rx-0"));
	const int refs = netdev_refcnt_read(dev);
	rtnl_lock();
	KTEST_EXPECT_EQ(netif_set_real_num_tx_queues(dev, 1), 0);
	rtnl_unlock();
	KTEST_EXPECT(queue("tx-0") && !queue("tx-1"));
	KTEST_EXPECT_EQ(netdev_refcnt_read(dev), refs - 1);
	rtnl_lock();
	KTEST_EXPECT_EQ(netif_set_real_num_tx_queues(dev, 3), 0);
	rtnl_unlock();
	KTEST_EXPECT(queue("tx-1") && queue("tx-2"));
	char path[96], text[32];
	snprintf(path, sizeof path, "class/net/%s/queues/tx-2/byte_queue_limits/limit_min", name);
	sysfs_read(m, path, text, sizeof text);
	KTEST_EXPECT_STREQ(text, "0\n");
	// The release waits for every device reference: the queue objects must give theirs.
	unregister_netdev(dev);
	KTEST_EXPECT(!queue("tx-0"));
	free_netdev(dev);
	kern_unmount(m);
}

// Unregistration holds RTNL while it waits for sysfs users, so a store that blocked on it
// could deadlock: with RTNL busy the call is restarted instead, after the parse.
KTEST(net_sysfs, a_busy_rtnl_restarts_the_store_instead_of_waiting)
{
	vfsmount *m = sysfs_test_mount();
	KTEST_ASSERT(m != nullptr);
	thread_info *ti = current_thread_info();
	rtnl_lock();
	KTEST_EXPECT_EQ(sysfs_write(m, "class/net/lo/mtu", "1500\n"), long(-SIGNAL_RESTART_ALWAYS));
	KTEST_EXPECT(ti->flags & thread_flag::sigpending);
	ti->flags &= ~thread_flag::sigpending;
	KTEST_EXPECT_EQ(sysfs_write(m, "class/net/lo/mtu", "abc"), long(-EINVAL));
	char text[32];
	sysfs_read(m, "class/net/lo/ifalias", text, sizeof text);
	KTEST_EXPECT_STREQ(text, "(error -513)");
	ti->flags &= ~thread_flag::sigpending;
	rtnl_unlock();
	recalc_sigpending();
	sysfs_read(m, "class/net/lo/mtu", text, sizeof text);
	KTEST_EXPECT_STREQ(text, "65536\n");
	kern_unmount(m);
}

} // namespace kernel
