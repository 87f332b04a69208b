// A dummy wireless driver for the test image, registered the way a driver module would
// register its device ("wlan0": an Ethernet device that drops what it is given, with a
// handler table, statistics, a spy list and private commands), and the user program that
// drives the wireless extensions through it. Its private commands let the program feed the
// spy service and send events: "inject" reports a level for the spied station, "bigevent"
// sends an event longer than its descriptor allows.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/dev/wext.h>
#include <ktest/user_program_check.h>
#include <lib/string.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <uapi/net/if.h>
#include <uapi/net/sockios.h>

extern "C" const kernel::u8 user_program_wext_calls[], user_program_wext_calls_end[];

namespace kernel {

namespace {

char essid[33];
unsigned commits;
wext_stats stats;
wext_spy_data spy;
wext_wireless_data wdata = {&spy};
const u8 spied[6] = {0x02, 0, 0, 0, 0, 0x42};

int
commit(net_device *, wext_request_info *, wext_data *, char *)
{
	commits++;
	return 0;
}

int
get_name(net_device *, wext_request_info *, wext_data *wrqu, char *)
{
	strcpy(wrqu->name, "IEEE 802.11");
	return 0;
}

// The change takes effect at the commit.
int
set_essid(net_device *, wext_request_info *, wext_data *wrqu, char *extra)
{
	memcpy(essid, extra, wrqu->data.length);
	essid[wrqu->data.length] = '\0';
	return WEXT_COMMIT;
}

int
get_essid(net_device *, wext_request_info *, wext_data *wrqu, char *extra)
{
	wrqu->data.length = static_cast<u16>(strlen(essid));
	memcpy(extra, essid, wrqu->data.length);
	return 0;
}

int
inject(net_device *dev, wext_request_info *, wext_data *wrqu, char *)
{
	wext_quality q = {10, static_cast<u8>(wrqu->value[0]), 0, 0x7};
	wireless_spy_update(dev, spied, &q);
	return 0;
}

int
get_pair(net_device *, wext_request_info *, wext_data *, char *extra)
{
	const u32 pair[2] = {0x11223344, 0x55667788};
	memcpy(extra, pair, sizeof pair);
	return 0;
}

int
big_event(net_device *dev, wext_request_info *, wext_data *, char *)
{
	static char text[300];
	wext_data wrqu{};
	wrqu.data.length = sizeof text;
	wireless_send_event(dev, IWEVCUSTOM, &wrqu, text);
	return 0;
}

int
get_text(net_device *, wext_request_info *, wext_data *wrqu, char *extra)
{
	strcpy(extra, "private text");
	wrqu->data.length = 13;
	return 0;
}

wext_stats *
get_stats(net_device *)
{
	return &stats;
}

wext_handler standard_handlers[0x1C];
const wext_handler private_handlers[] = {inject, get_pair, big_event, get_text};

const wext_private_description private_args[] = {
	{0x8BE0, WEXT_PRIV_TYPE_INT | WEXT_PRIV_SIZE_FIXED | 1, 0, "inject"},
	{0x8BE1, 0, WEXT_PRIV_TYPE_INT | WEXT_PRIV_SIZE_FIXED | 2, "get_pair"},
	{0x8BE2, 0, 0, "bigevent"},
	{0x8BE3, 0, WEXT_PRIV_TYPE_CHAR | 64, "get_text"},
};

const wext_handler_table handlers = {
	.standard = standard_handlers,
	.num_standard = sizeof standard_handlers / sizeof standard_handlers[0],
	.num_private = sizeof private_handlers / sizeof private_handlers[0],
	.num_private_args = sizeof private_args / sizeof private_args[0],
	.private_handlers = private_handlers,
	.private_args = private_args,
	.get_wireless_stats = get_stats,
};

int
drop_xmit(sk_buff *skb, net_device *)
{
	consume_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations dummy_ops = {.start_xmit = drop_xmit};

void
dummy_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &dummy_ops;
	dev->wireless_handlers = &handlers;
	dev->wireless_data = &wdata;
}

net_device *
dummy_register()
{
	standard_handlers[0] = commit;
	standard_handlers[SIOCGIWNAME - SIOCIWFIRST] = get_name;
	standard_handlers[SIOCSIWSPY - SIOCIWFIRST] = iw_handler_set_spy;
	standard_handlers[SIOCGIWSPY - SIOCIWFIRST] = iw_handler_get_spy;
	standard_handlers[SIOCSIWTHRSPY - SIOCIWFIRST] = iw_handler_set_thrspy;
	standard_handlers[SIOCGIWTHRSPY - SIOCIWFIRST] = iw_handler_get_thrspy;
	standard_handlers[SIOCSIWESSID - SIOCIWFIRST] = set_essid;
	standard_handlers[SIOCGIWESSID - SIOCIWFIRST] = get_essid;
	stats = wext_stats{};
	stats.status = 0x12;
	stats.qual = {50, 200, 161, 0x8 | 0x7};
	stats.discard_code = 3;
	stats.miss_beacon = 9;
	net_device *dev = alloc_netdev(0, "wlan0", NET_NAME_UNKNOWN, dummy_setup);
	if (!dev)
		return nullptr;
	const u8 mac[ETH_ALEN] = {0x02, 0, 0, 0, 0x77, 0x01};
	memcpy(dev->dev_addr, mac, ETH_ALEN);
	if (register_netdev(dev)) {
		free_netdev(dev);
		return nullptr;
	}
	return dev;
}

} // namespace

KTEST(wext, ioctls_events_and_proc_against_a_dummy_driver)
{
	net_device *dev = dummy_register();
	KTEST_ASSERT(dev != nullptr);
	commits = 0;
	const u32 mark = user_program_expect_passes(ktest_self, user_program_wext_calls,
						    user_program_wext_calls_end, 1500);
	KTEST_EXPECT(ktest_logged_since(mark, "(WE) : Wireless Event (cmd=0x8C02) too big (300)"));
	KTEST_EXPECT(commits > 0);
	unregister_netdev(dev);
	free_netdev(dev);
}

} // namespace kernel
