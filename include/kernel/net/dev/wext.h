// Wireless extensions inside the kernel: the handler tables drivers hang on their devices,
// the dispatch of the commands 0x8B00-0x8BFF, wireless events as routing-netlink link
// messages, and the spy service drivers use.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/net/wireless.h>

namespace kernel {

struct net_device;
struct net_namespace;

constexpr int WEXT_COMMIT = -150;	// a handler's "done, now commit"

struct wext_request_info {
	u16 cmd;
	u16 flags;
};

struct wext_spy_data {
	int spy_number;
	u8 spy_address[8][6];
	wext_quality spy_stat[8];
	wext_quality spy_thr_low;
	wext_quality spy_thr_high;
	u8 spy_thr_under[8];
};

// A handler: 0, a negative error, or WEXT_COMMIT.
using wext_handler = int (*)(net_device *dev, wext_request_info *info, wext_data *wrqu,
			     char *extra);

struct wext_handler_table {
	const wext_handler *standard;	// indexed by command - 0x8B00; [0] commits
	u16 num_standard;
	u16 num_private;
	u16 num_private_args;
	const wext_handler *private_handlers;	// indexed by command - 0x8BE0
	const wext_private_description *private_args;
	wext_stats *(*get_wireless_stats)(net_device *dev);
};

// The device's wireless data record (dev->wireless_data).
struct wext_wireless_data {
	wext_spy_data *spy_data;
};

// A device ioctl in 0x8B00-0x8BFF; req is the copied request, arg the caller's.
[[nodiscard]] int wext_dispatch_ioctl(net_namespace *net, wext_request *req, unsigned cmd,
				      user_ptr<void> arg);
// Any context: queues the event for the link group.
void wireless_send_event(net_device *dev, unsigned cmd, wext_data *wrqu, const char *extra);
// Sends the queued events; needs RTNL.
void wireless_nlevent_flush();

// /proc/net/wireless of a namespace: 0 or -ENOMEM.
[[nodiscard]] int wext_proc_net_init(net_namespace *net);
void wext_proc_net_exit(net_namespace *net);

// Spy handlers for drivers' tables, and the receive path's update.
int iw_handler_set_spy(net_device *dev, wext_request_info *info, wext_data *wrqu, char *extra);
int iw_handler_get_spy(net_device *dev, wext_request_info *info, wext_data *wrqu, char *extra);
int iw_handler_set_thrspy(net_device *dev, wext_request_info *info, wext_data *wrqu,
			  char *extra);
int iw_handler_get_thrspy(net_device *dev, wext_request_info *info, wext_data *wrqu,
			  char *extra);
void wireless_spy_update(net_device *dev, const u8 *address, const wext_quality *wstats);

} // namespace kernel
