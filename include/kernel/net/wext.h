// Wireless extensions: the configuration commands 0x8B00-0x8BFF that user space sends to
// wireless drivers through device ioctls, the handler tables drivers hang on their devices,
// wireless events as routing-netlink link messages, statistics, spy lists and private
// commands. The layouts are user space's.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess.h>

namespace kernel {

struct net_device;
struct net_namespace;

constexpr unsigned WE_VERSION = 22;
constexpr int WEXT_COMMIT = -150;	// a handler's "done, now commit"

constexpr unsigned SIOCGIWNAME = 0x8B01;
constexpr unsigned SIOCGIWPRIV = 0x8B0D;
constexpr unsigned SIOCGIWSTATS = 0x8B0F;
constexpr unsigned SIOCSIWSPY = 0x8B10;
constexpr unsigned SIOCGIWSPY = 0x8B11;
constexpr unsigned SIOCSIWTHRSPY = 0x8B12;
constexpr unsigned SIOCGIWTHRSPY = 0x8B13;
constexpr unsigned SIOCGIWSCAN = 0x8B19;
constexpr unsigned SIOCSIWESSID = 0x8B1A;
constexpr unsigned SIOCGIWESSID = 0x8B1B;
constexpr unsigned SIOCIWFIRSTPRIV = 0x8BE0;
constexpr unsigned IWEVFIRST = 0x8C00;
constexpr unsigned IWEVCUSTOM = 0x8C02;

struct wext_point {
	u32 pointer;		// user address
	u16 length;		// in tokens
	u16 flags;
};
static_assert(sizeof(wext_point) == 8);

union wext_data {
	char name[16];
	wext_point data;
	u32 value[4];
	u8 bytes[16];
};
static_assert(sizeof(wext_data) == 16);

struct wext_request {
	char name[16];
	wext_data u;
};
static_assert(sizeof(wext_request) == 32);

struct wext_request_info {
	u16 cmd;
	u16 flags;
};

struct wext_quality {
	u8 qual;
	u8 level;
	u8 noise;
	u8 updated;	// 0x1 quality, 0x2 level, 0x4 noise updated; 0x8 levels in dBm
};
static_assert(sizeof(wext_quality) == 4);

struct wext_stats {
	u16 status;
	wext_quality qual;
	u8 pad[2];
	u32 discard_nwid, discard_code, discard_fragment, discard_retries, discard_misc;
	u32 miss_beacon;
};
static_assert(sizeof(wext_stats) == 32);

struct wext_spy_data {
	int spy_number;
	u8 spy_address[8][6];
	wext_quality spy_stat[8];
	wext_quality spy_thr_low;
	wext_quality spy_thr_high;
	u8 spy_thr_under[8];
};

struct wext_sockaddr {
	u16 family;
	u8 data[14];
};
static_assert(sizeof(wext_sockaddr) == 16);

struct wext_threshold {
	wext_sockaddr addr;
	wext_quality qual;
	wext_quality low;
	wext_quality high;
};
static_assert(sizeof(wext_threshold) == 28);

struct wext_private_description {
	u32 cmd;
	u16 set_args;
	u16 get_args;
	char name[16];	// empty: a sub-command dispatcher
};
static_assert(sizeof(wext_private_description) == 24);

// Argument words of private commands.
constexpr u16 WEXT_PRIV_TYPE_MASK = 0x7000;
constexpr u16 WEXT_PRIV_TYPE_BYTE = 0x1000;
constexpr u16 WEXT_PRIV_TYPE_CHAR = 0x2000;
constexpr u16 WEXT_PRIV_TYPE_INT = 0x4000;
constexpr u16 WEXT_PRIV_SIZE_FIXED = 0x0800;
constexpr u16 WEXT_PRIV_SIZE_MASK = 0x07FF;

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
