// The wireless extensions' user interface: the command and event numbers, the 32-byte
// request of their ioctls with its data union, and the records of statistics, spy
// thresholds and private-command descriptions.
#pragma once

#include <lib/types.h>

namespace kernel {

constexpr unsigned WE_VERSION = 22;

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
constexpr unsigned SIOCGIWENCODE = 0x8B2B;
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

} // namespace kernel
