// ethtool requests through the interface ioctl against a test driver "ethtst0" whose
// operations record how they were called: the privilege rule of every command, begin and
// complete around a request, driver information, link, strings and their counts, the
// permanent address, bounded EEPROM, register and rule transfers, feature requests with
// their one announcement, RSS tables checked against the rings, tunables and time stamps.
// The last case runs the user program of the same requests from the outside.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/dev/ethtool.h>
#include <kernel/net/core/net.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/notifier.h>
#include <kernel/time/jiffies.h>
#include <ktest/cred_scope_test.h>
#include <ktest/user_program_check.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/net/if.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>

extern "C" const kernel::u8 user_program_ethtool_requests[],
	user_program_ethtool_requests_end[];

namespace kernel {

namespace {

constexpr u32 eeprom_size = 5000;
constexpr u32 rings = 4;
constexpr u8 test_mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};

struct et_driver_state {
	int begins, completes, begin_result;
	int link_calls;
	int eeprom_calls;
	u8 eeprom[eeprom_size];
	u32 indir[8];
	u8 key[4];
	u32 copybreak;
	u32 msglevel;
	int feature_events;
	int stats_count;		// 0: the usual 3
	u32 rings;			// receive rings reported
	bool eeprom_stalls;		// reads move nothing
	int phys_id_cycles;		// the answer to ETHTOOL_ID_ACTIVE
	int phys_id_steps;		// on and off calls
	int phys_id_error;		// the answer to them
	u32 tx_pending;
};
et_driver_state *et;

int
et_get_settings(net_device *, ethtool_cmd *cmd)
{
	ethtool_cmd_speed_set(cmd, 100);
	cmd->duplex = DUPLEX_FULL;
	return 0;
}

int
et_set_settings(net_device *, ethtool_cmd *)
{
	return 0;
}

void
et_get_drvinfo(net_device *, ethtool_drvinfo *info)
{
	strlcpy(info->driver, "ethtst", sizeof info->driver);
	strlcpy(info->version, "1.0", sizeof info->version);
	strlcpy(info->bus_info, "test", sizeof info->bus_info);
}

int
et_get_regs_len(net_device *)
{
	return 64;
}

// Claims more than the dump holds: the core must not believe it.
void
et_get_regs(net_device *, ethtool_regs *regs, void *buf)
{
	regs->version = 7;
	regs->len = 1000;
	for (unsigned i = 0; i < 64; i++)
		static_cast<u8 *>(buf)[i] = u8(i + 1);
}

u32
et_get_msglevel(net_device *)
{
	return et->msglevel;
}

void
et_set_msglevel(net_device *, u32 level)
{
	et->msglevel = level;
}

u32
et_get_link(net_device *)
{
	et->link_calls++;
	return 1;
}

int
et_get_eeprom_len(net_device *)
{
	return eeprom_size;
}

int
et_get_eeprom(net_device *, ethtool_eeprom *eeprom, u8 *buf)
{
	et->eeprom_calls++;
	if (et->eeprom_stalls)
		eeprom->len = 0;
	memcpy(buf, et->eeprom + eeprom->offset, eeprom->len);
	return 0;
}

int
et_set_eeprom(net_device *, ethtool_eeprom *eeprom, u8 *buf)
{
	et->eeprom_calls++;
	memcpy(et->eeprom + eeprom->offset, buf, eeprom->len);
	return 0;
}

void
et_self_test(net_device *, ethtool_test *, u64 *results)
{
	results[0] = 1;
	results[1] = 2;
}

const char et_stat_names[3][ETH_GSTRING_LEN] = {"rx_frames", "tx_frames", "resets"};

void
et_get_strings(net_device *, u32 set, u8 *buf)
{
	if (set == ETH_SS_STATS)
		memcpy(buf, et_stat_names, sizeof et_stat_names);
}

void
et_get_stats(net_device *, ethtool_stats *, u64 *data)
{
	data[0] = 10;
	data[1] = 20;
	data[2] = 30;
}

void
et_get_ringparam(net_device *, ethtool_ringparam *ring)
{
	ring->rx_max_pending = 256;
	ring->tx_pending = et->tx_pending;
}

int
et_set_ringparam(net_device *, ethtool_ringparam *ring)
{
	et->tx_pending = ring->tx_pending;
	return 0;
}

constexpr u32 dump_size = 100;

int
et_get_dump_flag(net_device *, ethtool_dump *dump)
{
	dump->flag = 1;
	dump->len = dump_size;
	return 0;
}

// Fills its whole dump and says so, whatever was asked for.
int
et_get_dump_data(net_device *, ethtool_dump *dump, void *buf)
{
	memset(buf, 0x11, dump_size);
	dump->len = dump_size;
	return 0;
}

int
et_begin(net_device *)
{
	et->begins++;
	return et->begin_result;
}

void
et_complete(net_device *)
{
	et->completes++;
}

int
et_get_sset_count(net_device *, int set)
{
	if (set == int(ETH_SS_TEST))
		return 2;
	if (set == int(ETH_SS_STATS))
		return et->stats_count ? et->stats_count : 3;
	return -EOPNOTSUPP;
}

// Reports twice the rule locations it was given room for.
int
et_get_rxnfc(net_device *, ethtool_rxnfc *info, u32 *rules)
{
	if (info->cmd == ETHTOOL_GRXRINGS)
		info->data = et->rings;
	if (info->cmd == ETHTOOL_GRXCLSRLALL) {
		for (u32 i = 0; i < info->rule_cnt; i++)
			rules[i] = 100 + i;
		info->rule_cnt *= 2;
	}
	return 0;
}

u32
et_get_rxfh_key_size(net_device *)
{
	return sizeof et->key;
}

u32
et_get_rxfh_indir_size(net_device *)
{
	return 8;
}

int
et_get_rxfh(net_device *, u32 *indir, u8 *key)
{
	if (indir)
		memcpy(indir, et->indir, sizeof et->indir);
	if (key)
		memcpy(key, et->key, sizeof et->key);
	return 0;
}

int
et_set_rxfh(net_device *, const u32 *indir, const u8 *key)
{
	if (indir)
		memcpy(et->indir, indir, sizeof et->indir);
	if (key)
		memcpy(et->key, key, sizeof et->key);
	return 0;
}

int
et_set_phys_id(net_device *, ethtool_phys_id_state state)
{
	if (state == ETHTOOL_ID_ACTIVE)
		return et->phys_id_cycles;
	if (state == ETHTOOL_ID_INACTIVE)
		return 0;
	et->phys_id_steps++;
	return et->phys_id_error;
}

int
et_get_tunable(net_device *, const ethtool_tunable *, void *data)
{
	memcpy(data, &et->copybreak, sizeof et->copybreak);
	return 0;
}

int
et_set_tunable(net_device *, const ethtool_tunable *, const void *data)
{
	memcpy(&et->copybreak, data, sizeof et->copybreak);
	return 0;
}

const ethtool_ops et_ethtool_ops = {
	.get_settings = et_get_settings,
	.set_settings = et_set_settings,
	.get_drvinfo = et_get_drvinfo,
	.get_regs_len = et_get_regs_len,
	.get_regs = et_get_regs,
	.get_msglevel = et_get_msglevel,
	.set_msglevel = et_set_msglevel,
	.get_link = et_get_link,
	.get_eeprom_len = et_get_eeprom_len,
	.get_eeprom = et_get_eeprom,
	.set_eeprom = et_set_eeprom,
	.get_ringparam = et_get_ringparam,
	.set_ringparam = et_set_ringparam,
	.self_test = et_self_test,
	.get_strings = et_get_strings,
	.set_phys_id = et_set_phys_id,
	.get_ethtool_stats = et_get_stats,
	.begin = et_begin,
	.complete = et_complete,
	.get_sset_count = et_get_sset_count,
	.get_rxnfc = et_get_rxnfc,
	.get_rxfh_key_size = et_get_rxfh_key_size,
	.get_rxfh_indir_size = et_get_rxfh_indir_size,
	.get_rxfh = et_get_rxfh,
	.set_rxfh = et_set_rxfh,
	.get_dump_flag = et_get_dump_flag,
	.get_dump_data = et_get_dump_data,
	.get_tunable = et_get_tunable,
	.set_tunable = et_set_tunable,
};

// The hardware never keeps receive checksums on.
netdev_features_t
et_fix_features(net_device *, netdev_features_t features)
{
	return features & ~NETIF_F_RXCSUM;
}

int
et_open(net_device *)
{
	return 0;
}

int
et_xmit(sk_buff *skb, net_device *)
{
	kfree_skb(skb);
	return 0;
}

const netdev_operations et_netdev_ops = {
	.open = et_open,
	.start_xmit = et_xmit,
	.fix_features = et_fix_features,
};

constexpr netdev_features_t et_hw_features = NETIF_F_SG | NETIF_F_IP_CSUM | NETIF_F_TSO |
					     NETIF_F_RXCSUM;

void
et_setup(net_device *dev)
{
	dev->netdev_ops = &et_netdev_ops;
	dev->ethtool_ops = &et_ethtool_ops;
	dev->type = ARPHRD_ETHER;
	dev->addr_len = 6;
	dev->mtu = 1500;
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
	dev->tx_queue_len = 1000;
	dev->hw_features = et_hw_features;
	dev->features = et_hw_features | NETIF_F_VLAN_CHALLENGED;
}

int
et_feature_event(notifier_block *, unsigned long event, void *ptr)
{
	if (event == NETDEV_FEAT_CHANGE && !strcmp(netdev_notifier_info_to_dev(ptr)->name, "ethtst0"))
		et->feature_events++;
	return NOTIFY_DONE;
}

notifier_block et_notifier = {.notifier_call = et_feature_event};

// The test device, registered and up, with a fresh driver state; null when memory is short.
net_device *
et_register()
{
	et = static_cast<et_driver_state *>(kzalloc(sizeof *et, GFP_KERNEL));
	if (!et)
		return nullptr;
	for (u32 i = 0; i < eeprom_size; i++)
		et->eeprom[i] = u8(i * 7);
	et->rings = rings;
	net_device *dev = alloc_netdev(0, "ethtst0", NET_NAME_UNKNOWN, et_setup);
	if (dev) {
		memcpy(dev->dev_addr, test_mac, sizeof test_mac);
		if (register_netdev(dev)) {
			free_netdev(dev);
			dev = nullptr;
		}
	}
	if (dev) {
		rtnl_lock();
		const int up = dev_change_flags(dev, dev->flags | IFF_UP);
		rtnl_unlock();
		if (up || register_netdevice_notifier(&et_notifier)) {
			unregister_netdev(dev);
			free_netdev(dev);
			dev = nullptr;
		}
	}
	if (!dev) {
		kfree(et);
		et = nullptr;
		return nullptr;
	}
	et->feature_events = 0;
	return dev;
}

void
et_unregister(net_device *dev)
{
	(void)unregister_netdevice_notifier(&et_notifier);
	unregister_netdev(dev);
	free_netdev(dev);
	kfree(et);
	et = nullptr;
}

// One request on name with the command record at data.
int
ethtool_call(const char *name, void *data)
{
	ifreq ifr = {};
	strlcpy(ifr.ifr_name, name, IFNAMSIZ);
	ifr.ifr_data = u32(reinterpret_cast<uintptr_t>(data));
	return dev_ioctl(&init_net, SIOCETHTOOL, uptr(static_cast<void *>(&ifr)));
}

int
ethtool_call(void *data)
{
	return ethtool_call("ethtst0", data);
}

// The data behind a command record.
template <typename T, typename Record>
T *
behind(Record *record)
{
	return reinterpret_cast<T *>(record + 1);
}

// A command record with room behind it, filled with a sentinel.
struct request_buffer {
	union {
		u32 words[1024];
		u8 bytes[4096];
	};
	void clear() { memset(bytes, 0, sizeof bytes); }
};

// Filled with the sentinel 0xA5; null when memory is short.
request_buffer *
request_buffer_alloc()
{
	auto *buf = static_cast<request_buffer *>(kmalloc(sizeof(request_buffer), GFP_KERNEL));
	if (buf)
		memset(buf->bytes, 0xA5, sizeof buf->bytes);
	return buf;
}

} // namespace

KTEST(ethtool, every_command_needs_the_privilege_unless_it_only_reads)
{
	net_device *dev = et_register();
	KTEST_ASSERT(dev != nullptr);
	static const u8 readers[] = {0x01, 0x03, 0x07, 0x0A, 0x0E, 0x10, 0x12, 0x14, 0x16, 0x18,
				     0x1B, 0x1D, 0x1E, 0x20, 0x21, 0x23, 0x25, 0x27, 0x29, 0x2B,
				     0x2D, 0x2E, 0x2F, 0x30, 0x37, 0x38, 0x3A, 0x3C, 0x41, 0x44,
				     0x46, 0x48};
	request_buffer *buf = request_buffer_alloc();
	KTEST_EXPECT(buf != nullptr);
	if (!buf) {
		et_unregister(dev);
		return;
	}
	int wrong = 0, begins = 0;
	{
		cred_scope scope;
		drop_capability(CAP_NET_ADMIN);
		for (u32 cmd = 0; cmd <= 0x50; cmd++) {
			bool reader = false;
			for (u8 r : readers)
				reader |= r == cmd;
			buf->clear();
			buf->words[0] = cmd;
			const int before = et->begins;
			const int err = ethtool_call(buf);
			// A refused request never reaches the driver.
			if ((err == -EPERM) == reader || (et->begins != before) != reader)
				wrong++;
			begins += et->begins - before;
		}
	}
	KTEST_EXPECT_EQ(wrong, 0);
	KTEST_EXPECT_EQ(begins, int(sizeof readers));

	// With the privilege: no handler is EOPNOTSUPP, and complete still runs.
	static const u32 no_handler[] = {0x00, 0x0D, 0x35, 0x36, 0x4A, 0x1000};
	for (u32 cmd : no_handler) {
		buf->clear();
		buf->words[0] = cmd;
		const int completes = et->completes;
		KTEST_EXPECT_EQ(ethtool_call(buf), -EOPNOTSUPP);
		KTEST_EXPECT_EQ(et->completes, completes + 1);
	}
	// A refusing begin ends the request before the command and without complete.
	et->begin_result = -EBUSY;
	buf->clear();
	buf->words[0] = ETHTOOL_GDRVINFO;
	const int completes = et->completes;
	KTEST_EXPECT_EQ(ethtool_call(buf), -EBUSY);
	KTEST_EXPECT_EQ(et->completes, completes);
	KTEST_EXPECT_EQ(buf->words[1], 0u);
	et->begin_result = 0;

	// No device, a device name cut at its alias, a record the caller cannot give.
	KTEST_EXPECT_EQ(ethtool_call("ethtst9", buf), -ENODEV);
	buf->words[0] = ETHTOOL_GLINK;
	KTEST_EXPECT_EQ(ethtool_call("ethtst0:1", buf), 0);
	KTEST_EXPECT_EQ(ethtool_call(reinterpret_cast<void *>(8)), -EFAULT);
	kfree(buf);
	et_unregister(dev);
}

KTEST(ethtool, driver_information_link_and_the_permanent_address)
{
	net_device *dev = et_register();
	KTEST_ASSERT(dev != nullptr);
	ethtool_drvinfo info;
	memset(&info, 0xA5, sizeof info);
	info.cmd = ETHTOOL_GDRVINFO;
	KTEST_EXPECT_EQ(ethtool_call(&info), 0);
	KTEST_EXPECT_STREQ(info.driver, "ethtst");
	KTEST_EXPECT_STREQ(info.fw_version, "");
	KTEST_EXPECT_EQ(info.testinfo_len, 2u);
	KTEST_EXPECT_EQ(info.n_stats, 3u);
	KTEST_EXPECT_EQ(info.n_priv_flags, 0u);	// the driver has no such set
	KTEST_EXPECT_EQ(info.regdump_len, 64u);
	KTEST_EXPECT_EQ(info.eedump_len, eeprom_size);
	// lo has neither the operation nor a parent driver to name.
	info.cmd = ETHTOOL_GDRVINFO;
	KTEST_EXPECT_EQ(ethtool_call("lo", &info), -EOPNOTSUPP);

	// The link of a stopped device is down without asking the driver.
	ethtool_value link = {ETHTOOL_GLINK, 7};
	KTEST_EXPECT_EQ(ethtool_call(&link), 0);
	KTEST_EXPECT_EQ(link.data, 1u);
	KTEST_EXPECT_EQ(et->link_calls, 1);
	rtnl_lock();
	(void)dev_close(dev);
	rtnl_unlock();
	link = {ETHTOOL_GLINK, 7};
	KTEST_EXPECT_EQ(ethtool_call(&link), 0);
	KTEST_EXPECT_EQ(link.data, 0u);
	KTEST_EXPECT_EQ(et->link_calls, 1);

	// The address needs room for all six bytes: too small is error 525, and nothing moves.
	struct {
		ethtool_perm_addr header;
		u8 data[32];
	} addr;
	memset(&addr, 0xA5, sizeof addr);
	addr.header = {ETHTOOL_GPERMADDR, 5};
	KTEST_EXPECT_EQ(ethtool_call(&addr), -ETOOSMALL);
	KTEST_EXPECT_EQ(-ETOOSMALL, -525);
	KTEST_EXPECT_EQ(addr.header.size, 5u);
	KTEST_EXPECT_EQ(addr.data[0], 0xA5);
	addr.header.size = 32;
	KTEST_EXPECT_EQ(ethtool_call(&addr), 0);
	KTEST_EXPECT_EQ(addr.header.size, 6u);
	KTEST_EXPECT(!memcmp(addr.data, test_mac, 6));
	KTEST_EXPECT_EQ(addr.data[6], 0xA5);

	// The settings helper and the message level as value commands.
	ethtool_cmd settings;
	rtnl_lock();
	KTEST_EXPECT_EQ(__ethtool_get_settings(dev, &settings), 0);
	rtnl_unlock();
	KTEST_EXPECT_EQ(settings.cmd, ETHTOOL_GSET);
	KTEST_EXPECT_EQ(ethtool_cmd_speed(&settings), 100u);
	ethtool_value level = {ETHTOOL_SMSGLVL, 0x31};
	KTEST_EXPECT_EQ(ethtool_call(&level), 0);
	level = {ETHTOOL_GMSGLVL, 0};
	KTEST_EXPECT_EQ(ethtool_call(&level), 0);
	KTEST_EXPECT_EQ(level.data, 0x31u);

	// A record set comes back from the getter, which starts from a zeroed record.
	ethtool_ringparam ring;
	memset(&ring, 0xA5, sizeof ring);
	ring.cmd = ETHTOOL_SRINGPARAM;
	ring.tx_pending = 64;
	KTEST_EXPECT_EQ(ethtool_call(&ring), 0);
	ring.cmd = ETHTOOL_GRINGPARAM;
	KTEST_EXPECT_EQ(ethtool_call(&ring), 0);
	KTEST_EXPECT_EQ(ring.cmd, ETHTOOL_GRINGPARAM);
	KTEST_EXPECT_EQ(ring.rx_max_pending, 256u);
	KTEST_EXPECT_EQ(ring.tx_pending, 64u);
	KTEST_EXPECT_EQ(ring.rx_pending, 0u);
	et_unregister(dev);
}

KTEST(ethtool, strings_and_set_sizes_come_from_the_core_for_features)
{
	net_device *dev = et_register();
	KTEST_ASSERT(dev != nullptr);
	request_buffer *buf = request_buffer_alloc();
	KTEST_EXPECT(buf != nullptr);
	if (!buf) {
		et_unregister(dev);
		return;
	}
	auto *strings = reinterpret_cast<ethtool_gstrings *>(buf->bytes);
	*strings = {ETHTOOL_GSTRINGS, ETH_SS_FEATURES, 0};
	KTEST_EXPECT_EQ(ethtool_call(buf), 0);
	KTEST_EXPECT_EQ(strings->len, 44u);
	const char *names = behind<const char>(strings);
	KTEST_EXPECT_STREQ(names, "tx-scatter-gather");
	KTEST_EXPECT_STREQ(names + 2 * 32, "");
	KTEST_EXPECT_STREQ(names + 27 * 32, "");
	KTEST_EXPECT_STREQ(names + 34 * 32, "rx-checksum");
	KTEST_EXPECT_STREQ(names + 43 * 32, "busy-poll");
	KTEST_EXPECT_EQ(buf->bytes[12 + 44 * 32], 0xA5);

	*strings = {ETHTOOL_GSTRINGS, ETH_SS_STATS, 0};
	KTEST_EXPECT_EQ(ethtool_call(buf), 0);
	KTEST_EXPECT_EQ(strings->len, 3u);
	KTEST_EXPECT_STREQ(names + 2 * 32, "resets");
	*strings = {ETHTOOL_GSTRINGS, ETH_SS_PRIV_FLAGS, 0};
	KTEST_EXPECT_EQ(ethtool_call(buf), -EOPNOTSUPP);

	// Sets without a count drop out of the mask; the counts follow in bit order.
	struct {
		u64 mask;
		int result;
		u64 mask_out;
		u32 counts[3];
	} const cases[] = {
		{0x10, 0, 0x10, {44}},
		{0x17, 0, 0x13, {2, 3, 44}},
		{0x8000000000000004ull, 0, 0, {}},
	};
	for (const auto &c : cases) {
		buf->clear();
		auto *info = reinterpret_cast<ethtool_sset_info *>(buf->bytes);
		info->cmd = ETHTOOL_GSSET_INFO;
		info->sset_mask = c.mask;
		KTEST_EXPECT_EQ(ethtool_call(buf), c.result);
		KTEST_EXPECT_EQ(info->sset_mask, c.mask_out);
		for (unsigned i = 0; i < 3; i++)
			KTEST_EXPECT_EQ(behind<u32>(info)[i], c.counts[i]);
	}
	// Statistics and self-test results behind their headers.
	buf->clear();
	auto *stats = reinterpret_cast<ethtool_stats *>(buf->bytes);
	stats->cmd = ETHTOOL_GSTATS;
	KTEST_EXPECT_EQ(ethtool_call(buf), 0);
	KTEST_EXPECT_EQ(stats->n_stats, 3u);
	KTEST_EXPECT_EQ(behind<u64>(stats)[2], 30u);
	auto *test = reinterpret_cast<ethtool_test *>(buf->bytes);
	*test = {ETHTOOL_TEST, 0, 0, 0};
	KTEST_EXPECT_EQ(ethtool_call(buf), 0);
	KTEST_EXPECT_EQ(test->len, 2u);
	KTEST_EXPECT_EQ(behind<u64>(test)[1], 2u);
	kfree(buf);
	et_unregister(dev);
}

KTEST(ethtool, transfers_are_bounded_before_any_copy)
{
	net_device *dev = et_register();
	KTEST_ASSERT(dev != nullptr);
	constexpr size_t size = sizeof(ethtool_eeprom) + eeprom_size + 16;
	u8 *buf = static_cast<u8 *>(kmalloc(size, GFP_KERNEL));
	KTEST_EXPECT(buf != nullptr);
	if (!buf) {
		et_unregister(dev);
		return;
	}
	auto *eeprom = reinterpret_cast<ethtool_eeprom *>(buf);
	struct {
		u32 offset, len;
		int result;
		u32 calls;
	} const reads[] = {
		{0, 0, -EINVAL, 0},
		{4990, 11, -EINVAL, 0},
		{0xFFFFFFF0, 0x20, -EINVAL, 0},	// wraps
		{100, 4900, 0, 2},		// two chunks
		{4999, 1, 0, 1},
	};
	for (const auto &r : reads) {
		memset(buf, 0xA5, size);
		*eeprom = {ETHTOOL_GEEPROM, 0, r.offset, r.len};
		et->eeprom_calls = 0;
		KTEST_EXPECT_EQ(ethtool_call(buf), r.result);
		KTEST_EXPECT_EQ(u32(et->eeprom_calls), r.calls);
		if (r.result)
			continue;
		KTEST_EXPECT_EQ(eeprom->offset, r.offset);
		KTEST_EXPECT_EQ(eeprom->len, r.len);
		KTEST_EXPECT(!memcmp(behind<u8>(eeprom), et->eeprom + r.offset, r.len));
		KTEST_EXPECT_EQ(behind<u8>(eeprom)[r.len], 0xA5);
	}
	*eeprom = {ETHTOOL_SEEPROM, 0, 10, 3};
	memcpy(behind<u8>(eeprom), "abc", 3);
	KTEST_EXPECT_EQ(ethtool_call(buf), 0);
	KTEST_EXPECT(!memcmp(et->eeprom + 10, "abc", 3));

	// The driver claims a 1000-byte dump of its 64-byte registers.
	memset(buf, 0xA5, size);
	auto *regs = reinterpret_cast<ethtool_regs *>(buf);
	*regs = {ETHTOOL_GREGS, 0, 4000};
	KTEST_EXPECT_EQ(ethtool_call(buf), 0);
	KTEST_EXPECT_EQ(regs->version, 7u);
	KTEST_EXPECT_EQ(regs->len, 64u);
	KTEST_EXPECT_EQ(behind<u8>(regs)[63], 64);
	KTEST_EXPECT_EQ(behind<u8>(regs)[64], 0xA5);

	// The driver claims twice the rule locations it was given room for.
	memset(buf, 0xA5, size);
	auto *rxnfc = reinterpret_cast<ethtool_rxnfc *>(buf);
	memset(rxnfc, 0, sizeof *rxnfc);
	rxnfc->cmd = ETHTOOL_GRXCLSRLALL;
	rxnfc->rule_cnt = 3;
	KTEST_EXPECT_EQ(ethtool_call(buf), 0);
	KTEST_EXPECT_EQ(rxnfc->rule_cnt, 6u);
	KTEST_EXPECT_EQ(rxnfc->rule_locs[2], 102u);
	KTEST_EXPECT_EQ(rxnfc->rule_locs[3], 0xA5A5A5A5u);
	rxnfc->rule_cnt = 1048577;
	KTEST_EXPECT_EQ(ethtool_call(buf), -ENOMEM);

	// A dump: the flag query answers the size; the data is cut to what was asked for.
	auto *dump = reinterpret_cast<ethtool_dump *>(buf);
	*dump = {ETHTOOL_GET_DUMP_FLAG, 0, 0, 0};
	KTEST_EXPECT_EQ(ethtool_call(buf), 0);
	KTEST_EXPECT_EQ(dump->len, dump_size);
	struct {
		u32 asked, got;
		int result;
	} const dumps[] = {{0, 0, -EFAULT}, {10, 10, 0}, {500, dump_size, 0}};
	for (const auto &d : dumps) {
		memset(buf, 0xA5, size);
		*dump = {ETHTOOL_GET_DUMP_DATA, 0, 0, d.asked};
		KTEST_EXPECT_EQ(ethtool_call(buf), d.result);
		if (d.result)
			continue;
		KTEST_EXPECT_EQ(dump->len, d.got);
		KTEST_EXPECT_EQ(behind<u8>(dump)[d.got - 1], 0x11);
		KTEST_EXPECT_EQ(behind<u8>(dump)[d.got], 0xA5);
	}

	// A driver that moves nothing ends the transfer instead of being asked for ever.
	et->eeprom_stalls = true;
	et->eeprom_calls = 0;
	*eeprom = {ETHTOOL_GEEPROM, 0, 0, 8};
	KTEST_EXPECT_EQ(ethtool_call(buf), 0);
	KTEST_EXPECT_EQ(et->eeprom_calls, 1);
	KTEST_EXPECT_EQ(eeprom->len, 0u);
	// A count whose buffer would wrap the size is refused, not allocated short.
	et->stats_count = 0x20000001;
	*reinterpret_cast<ethtool_stats *>(buf) = {ETHTOOL_GSTATS, 0};
	KTEST_EXPECT_EQ(ethtool_call(buf), -ENOMEM);
	kfree(buf);
	et_unregister(dev);
}

KTEST(ethtool, feature_requests_say_what_could_not_be_met_and_are_announced_once)
{
	net_device *dev = et_register();
	KTEST_ASSERT(dev != nullptr);
	// The driver's veto took receive checksums away at registration.
	KTEST_EXPECT(!(dev->features & NETIF_F_RXCSUM));
	struct features_request {
		ethtool_sfeatures header;
		ethtool_set_features_block blocks[2];
	};
	struct {
		u32 size;
		netdev_features_t valid, requested;
		int result;
		int events;
	} const cases[] = {
		{1, NETIF_F_SG, 0, -EINVAL, 0},
		{2, NETIF_F_VLAN_CHALLENGED, 0, -EINVAL, 0},	// never changed
		{2, netdev_feature(44), 0, -EINVAL, 0},		// no such feature
		{2, NETIF_F_LRO, NETIF_F_LRO, ETHTOOL_F_UNSUPPORTED, 0},
		{2, NETIF_F_RXCSUM, NETIF_F_RXCSUM, ETHTOOL_F_WISH, 0},
		{2, NETIF_F_TSO | NETIF_F_LRO, 0, ETHTOOL_F_UNSUPPORTED, 1},
		{2, NETIF_F_TSO, NETIF_F_TSO, 0, 1},
	};
	for (const auto &c : cases) {
		features_request r = {{ETHTOOL_SFEATURES, c.size},
				      {{u32(c.valid), u32(c.requested)},
				       {u32(c.valid >> 32), u32(c.requested >> 32)}}};
		const netdev_features_t before = dev->features;
		et->feature_events = 0;
		KTEST_EXPECT_EQ(ethtool_call(&r), c.result);
		KTEST_EXPECT_EQ(et->feature_events, c.events);
		if (c.result < 0)
			KTEST_EXPECT_EQ(dev->features, before);
	}
	KTEST_EXPECT(dev->features & NETIF_F_TSO);

	// The feature words: one block asked for, the count of two reported.
	struct {
		ethtool_gfeatures header;
		ethtool_get_features_block blocks[2];
	} words;
	memset(&words, 0xA5, sizeof words);
	words.header = {ETHTOOL_GFEATURES, 1};
	KTEST_EXPECT_EQ(ethtool_call(&words), 0);
	KTEST_EXPECT_EQ(words.header.size, 2u);
	KTEST_EXPECT_EQ(words.blocks[0].active, u32(dev->features));
	KTEST_EXPECT_EQ(words.blocks[0].never_changed, 0x3400u);
	KTEST_EXPECT_EQ(words.blocks[1].available, 0xA5A5A5A5u);

	// Legacy commands: scatter-gather off takes segmentation with it, in one announcement.
	ethtool_value value = {ETHTOOL_SSG, 0};
	et->feature_events = 0;
	KTEST_EXPECT_EQ(ethtool_call(&value), 0);
	KTEST_EXPECT_EQ(et->feature_events, 1);
	value = {ETHTOOL_GTSO, 7};
	KTEST_EXPECT_EQ(ethtool_call(&value), 0);
	KTEST_EXPECT_EQ(value.data, 0u);
	struct {
		u32 cmd, data;
		int result;
	} const legacy[] = {
		{ETHTOOL_SUFO, 1, -EOPNOTSUPP},		// not changeable here
		{ETHTOOL_SFLAGS, 0x1, -EINVAL},		// no such flag
		{ETHTOOL_SFLAGS, ETH_FLAG_LRO, -EOPNOTSUPP},
		{ETHTOOL_SFLAGS, 0, 0},			// nothing changes
		{ETHTOOL_SSG, 1, 0},
	};
	for (const auto &l : legacy) {
		value = {l.cmd, l.data};
		KTEST_EXPECT_EQ(ethtool_call(&value), l.result);
	}
	value = {ETHTOOL_GSG, 7};
	KTEST_EXPECT_EQ(ethtool_call(&value), 0);
	KTEST_EXPECT_EQ(value.data, 1u);
	et_unregister(dev);
}

KTEST(ethtool, rss_tables_are_checked_against_the_rings_before_the_driver_sees_them)
{
	net_device *dev = et_register();
	KTEST_ASSERT(dev != nullptr);
	struct {
		ethtool_rxfh_indir header;
		u32 entries[8];
	} indir = {{ETHTOOL_GRXFHINDIR, 0}, {}};
	KTEST_EXPECT_EQ(ethtool_call(&indir), 0);	// a size query
	KTEST_EXPECT_EQ(indir.header.size, 8u);
	indir.header.size = 3;
	KTEST_EXPECT_EQ(ethtool_call(&indir), -EINVAL);

	// An entry naming ring 4 of 4 is refused whole; size 0 spreads over the rings.
	const u32 table[8] = {3, 2, 1, 0, 3, 2, 1, 4};
	indir.header = {ETHTOOL_SRXFHINDIR, 8};
	memcpy(indir.entries, table, sizeof table);
	KTEST_EXPECT_EQ(ethtool_call(&indir), -EINVAL);
	KTEST_EXPECT_EQ(et->indir[0], 0u);
	indir.header = {ETHTOOL_SRXFHINDIR, 5};
	KTEST_EXPECT_EQ(ethtool_call(&indir), -EINVAL);
	indir.header = {ETHTOOL_SRXFHINDIR, 0};
	KTEST_EXPECT_EQ(ethtool_call(&indir), 0);
	KTEST_EXPECT_EQ(et->indir[5], 1u);
	indir.header = {ETHTOOL_GRXFHINDIR, 8};
	KTEST_EXPECT_EQ(ethtool_call(&indir), 0);
	KTEST_EXPECT_EQ(indir.entries[7], 3u);

	struct {
		ethtool_rxfh header;
		u32 entries[8];
		u8 key[4];
	} rxfh = {};
	struct {
		u32 context, indir_size, key_size;
		int result;
	} const headers[] = {
		{1, 0, 0, -EINVAL},
		{0, 0, 0, 0},				// sizes only
		{0, 3, 0, -EINVAL},
		{0, 8, 4, 0},
	};
	for (const auto &h : headers) {
		rxfh.header = {ETHTOOL_GRSSH, h.context, h.indir_size, h.key_size, {0, 0}};
		KTEST_EXPECT_EQ(ethtool_call(&rxfh), h.result);
	}
	KTEST_EXPECT_EQ(rxfh.header.indir_size, 8u);
	KTEST_EXPECT_EQ(rxfh.header.key_size, 4u);
	KTEST_EXPECT_EQ(rxfh.entries[6], 2u);

	// A key alone: the table stays; leaving both unchanged is no request.
	rxfh.header = {ETHTOOL_SRSSH, 0, ETH_RXFH_INDIR_NO_CHANGE, 0, {0, 0}};
	KTEST_EXPECT_EQ(ethtool_call(&rxfh), -EINVAL);
	struct {
		ethtool_rxfh header;
		u8 key[4];
	} key_only = {{ETHTOOL_SRSSH, 0, ETH_RXFH_INDIR_NO_CHANGE, 4, {0, 0}}, {9, 8, 7, 6}};
	KTEST_EXPECT_EQ(ethtool_call(&key_only), 0);
	KTEST_EXPECT_EQ(et->key[3], 6);
	KTEST_EXPECT_EQ(et->indir[5], 1u);

	// Without receive rings there is nothing to spread over.
	et->rings = 0;
	indir.header = {ETHTOOL_SRXFHINDIR, 0};
	KTEST_EXPECT_EQ(ethtool_call(&indir), -EINVAL);
	et->rings = rings;

	// Tunables: only the copy-break pair as 32-bit values.
	struct {
		ethtool_tunable header;
		u32 value;
	} tuna;
	struct {
		u32 id, type, len;
		int result;
	} const tunables[] = {
		{3, ETHTOOL_TUNABLE_U32, 4, -EINVAL},
		{ETHTOOL_RX_COPYBREAK, 2, 4, -EINVAL},
		{ETHTOOL_RX_COPYBREAK, ETHTOOL_TUNABLE_U32, 2, -EINVAL},
		{ETHTOOL_RX_COPYBREAK, ETHTOOL_TUNABLE_U32, 4, 0},
	};
	for (const auto &t : tunables) {
		tuna = {{ETHTOOL_STUNABLE, t.id, t.type, t.len}, 256};
		KTEST_EXPECT_EQ(ethtool_call(&tuna), t.result);
	}
	tuna = {{ETHTOOL_GTUNABLE, ETHTOOL_RX_COPYBREAK, ETHTOOL_TUNABLE_U32, 4}, 0};
	KTEST_EXPECT_EQ(ethtool_call(&tuna), 0);
	KTEST_EXPECT_EQ(tuna.value, 256u);

	// Time stamps: software receive and clock by default, transmit too from the helper.
	ethtool_ts_info ts = {};
	ts.cmd = ETHTOOL_GET_TS_INFO;
	KTEST_EXPECT_EQ(ethtool_call(&ts), 0);
	KTEST_EXPECT_EQ(ts.so_timestamping, 0x18u);
	KTEST_EXPECT_EQ(ts.phc_index, -1);
	KTEST_EXPECT_EQ(ethtool_op_get_ts_info(dev, &ts), 0);
	KTEST_EXPECT_EQ(ts.so_timestamping, 0x1Au);
	et_unregister(dev);
}

KTEST(ethtool, identification_always_sleeps_between_steps_and_stops_on_an_error)
{
	net_device *dev = et_register();
	KTEST_ASSERT(dev != nullptr);
	// 100 cycles a second would mean half-tick steps: each step still sleeps a tick.
	et->phys_id_cycles = 100;
	ethtool_value id = {ETHTOOL_PHYS_ID, 1};
	const unsigned long start = jiffies;
	KTEST_EXPECT_EQ(ethtool_call(&id), 0);
	KTEST_EXPECT_EQ(et->phys_id_steps, 200);
	KTEST_EXPECT(jiffies - start >= 200);
	// A failing step ends it, even when it was to blink for ever.
	et->phys_id_steps = 0;
	et->phys_id_error = -EIO;
	id = {ETHTOOL_PHYS_ID, 0};
	KTEST_EXPECT_EQ(ethtool_call(&id), -EIO);
	KTEST_EXPECT_EQ(et->phys_id_steps, 1);
	et_unregister(dev);
}

KTEST(ethtool, user_program_sees_the_requests_from_outside)
{
	net_device *dev = et_register();
	KTEST_ASSERT(dev != nullptr);
	const u32 mark = user_program_expect_passes(ktest_self, user_program_ethtool_requests,
						    user_program_ethtool_requests_end, 1000);
	// The driver's cases ran, not only those of lo.
	KTEST_EXPECT(ktest_logged_since(mark, "ok ethtst0_drvinfo_names_the_driver"));
	KTEST_EXPECT(ktest_logged_since(mark, "ok ethtst0_second_identification_is_busy"));
	et_unregister(dev);
}

} // namespace kernel
