// The wireless extensions as a program sees them, against the test image's dummy driver
// (wlan0): the name, ESSID texts counted with or without their zero, the argument bounds
// of point commands, unknown commands and devices, private commands by number and by name,
// the spy list with its threshold events, the statistics command and /proc/net/wireless,
// the commands kept for the administrator, and the events at a link-group listener. One
// line per case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/net/if.h>
#include <uapi/netlink/if_link.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>
#include <uapi/net/wireless.h>
#include <usr/check.h>
#include <usr/interface.h>
#include <usr/netlink.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>
#include <usr/user.h>

using namespace kernel;
using namespace usr;

namespace {

// Sends wireless ioctls to wlan0 in groups and, at the end, compares the link events they caused
// with a fixed list. The listener is opened and drained before the first group, and the groups run
// in an order that the expected events follow, so adding a successful set or moving a group
// changes that list. Small helpers build the requests, and a forked child repeats a few calls as
// an ordinary user. This buffer receives the netlink messages, hence its alignment.
alignas(4) u8 rx[8192];

using request = wext_request;
using threshold = wext_threshold;
using description = wext_private_description;

const u8 spied[6] = {0x02, 0, 0, 0, 0, 0x42};
// The checks in statistics spell these directories out again in their paths, so both places have
// to change together.
constexpr const char *PROC = "/proc-wext_calls";
constexpr const char *SYS = "/sys-wext_calls";

request
named(const char *dev)
{
	request r = {};
	// At most 15 characters are copied into the zeroed request, so a longer name is cut and still
	// ends in a zero.
	for (unsigned i = 0; dev[i] && i < 15; i++)
		r.name[i] = dev[i];
	return r;
}

long
point_call(long sk, unsigned cmd, const void *buf, u16 length, const char *dev = "wlan0")
{
	request r = named(dev);
	r.u.data.pointer = static_cast<u32>(reinterpret_cast<unsigned long>(buf));
	// The unit depends on the command: bytes for an ESSID, records for thresholds, spy addresses
	// and private descriptions.
	r.u.data.length = length;
	return sys_ioctl(sk, cmd, &r);
}

long
point_get(long sk, unsigned cmd, void *buf, u16 length, u16 *got)
{
	request r = named("wlan0");
	r.u.data.pointer = static_cast<u32>(reinterpret_cast<unsigned long>(buf));
	r.u.data.length = length;
	// The kernel writes the real length back into the request. It is passed on after a failure
	// too, so callers test the result before they use got.
	const long err = sys_ioctl(sk, cmd, &r);
	*got = r.u.data.length;
	return err;
}

long
inject(long sk, u32 level)
{
	request r = named("wlan0");
	r.u.value[0] = level;
	// A private command of the test driver; the level travels inside the request, without a
	// buffer.
	return sys_ioctl(sk, 0x8BE0, &r);
}

void
names_and_texts(long sk)
{
	request r = named("wlan0");
	check("get name", sys_ioctl(sk, SIOCGIWNAME, &r) == 0 && text_equal(r.u.name, "IEEE 802.11"));
	check_eq("set ESSID without its zero", point_call(sk, SIOCSIWESSID, "vemlo", 5), 0);
	char buf[40] = {};
	u16 got = 0;
	// The room offered decides how the text is counted: 32 bytes give the bare length 5, while 33,
	// the longest ESSID and a zero, give 6.
	check("get ESSID into 32 bytes", point_get(sk, SIOCGIWESSID, buf, 32, &got) == 0 && got == 5 &&
						   bytes_equal(buf, "vemlo", 5));
	check("get ESSID into 33 bytes counts the zero",
	      point_get(sk, SIOCGIWESSID, buf, 33, &got) == 0 && got == 6 && bytes_equal(buf, "vemlo", 6));
	check_eq("set ESSID counted with its zero", point_call(sk, SIOCSIWESSID, "radio", 6), 0);
	// Six bytes were set, but the closing zero was dropped, so 5 come back.
	check("the zero is not part of the ESSID",
	      point_get(sk, SIOCGIWESSID, buf, 32, &got) == 0 && got == 5 && bytes_equal(buf, "radio", 5));
	// Filled without a zero and longer than the lengths used below, so the results depend on the
	// count alone and not on the text's end.
	char long_text[40];
	for (char &c : long_text)
		c = 'x';
	check_eq("a 33-byte ESSID is taken as 32 and a zero", point_call(sk, SIOCSIWESSID, long_text, 33),
		 0);
	check_eq("a 34-byte ESSID is refused", point_call(sk, SIOCSIWESSID, long_text, 34), -EFAULT);
	check_eq("a get without a buffer", point_call(sk, SIOCGIWESSID, nullptr, 32), -EFAULT);
	check_eq("a set from an unmapped buffer", point_call(sk, SIOCSIWESSID,
		 reinterpret_cast<void *>(0x10), 4), -EFAULT);
}

void
bounds_and_refusals(long sk)
{
	threshold t = {};
	check_eq("a threshold of 0 records is below the minimum", point_call(sk, SIOCSIWTHRSPY, &t, 0),
		 -EINVAL);
	// t is a single record, so the count itself has to be refused. The command takes exactly one:
	// 0 and 2 fail with different errors.
	check_eq("a threshold of 2 records is above the maximum", point_call(sk, SIOCSIWTHRSPY, &t, 2),
		 -E2BIG);
	request r = named("wlan0");
	check_eq("a command the driver has no handler for", sys_ioctl(sk, 0x8B2F, &r), -EOPNOTSUPP);
	// lo exists but has no wireless side, which is told apart from a missing device: EOPNOTSUPP
	// here, ENODEV for the unknown name below.
	r = named("lo");
	check_eq("a wireless command on a device without extensions", sys_ioctl(sk, SIOCGIWNAME, &r),
		 -EOPNOTSUPP);
	check_eq("the statistics of a device without extensions",
		 point_call(sk, SIOCGIWSTATS, rx, 32, "lo"), -EOPNOTSUPP);
	r = named("nowhere0");
	check_eq("an unknown device", sys_ioctl(sk, SIOCGIWNAME, &r), -ENODEV);
}

void
private_commands(long sk)
{
	request r = named("wlan0");
	// Two integers fit into the request itself, so no pointer or length is set.
	check("a private get of two integers inside the request",
	      sys_ioctl(sk, 0x8BE1, &r) == 0 && r.u.value[0] == 0x11223344 &&
		      r.u.value[1] == 0x55667788);
	description d[16] = {};
	u16 got = 0;
	// The driver has four descriptions, so room for one is refused rather than filled in part.
	check_eq("descriptions into a buffer of 1", point_get(sk, SIOCGIWPRIV, d, 1, &got), -E2BIG);
	check("descriptions into a buffer of 16", point_get(sk, SIOCGIWPRIV, d, 16, &got) == 0 && got == 4);
	// Stays 0 when the name is not found, and the text check below then fails without issuing a
	// command.
	u32 by_name = 0;
	// got comes from the kernel, so the loop is bounded by the array's size as well.
	for (unsigned i = 0; i < got && i < 16; i++)
		if (text_equal(d[i].name, "get_text"))
			by_name = d[i].cmd;
	check_eq("get_text found by name", by_name, 0x8BE3);
	char text[64] = {};
	// The count of 13 is the 12 characters of "private text" and the closing zero.
	check("a private get of text by name",
	      by_name && point_get(sk, by_name, text, 64, &got) == 0 && got == 13 &&
		      text_equal(text, "private text"));
	check_eq("a private get without a buffer", point_call(sk, 0x8BE3, nullptr, 64), -EFAULT);
	r = named("wlan0");
	// The call itself succeeds; that no event went out shows only in main, where the list of
	// events has no place for it.
	check_eq("an event too big for its descriptor is dropped", sys_ioctl(sk, 0x8BE2, &r), 0);
}

void
spy_list(long sk)
{
	wext_sockaddr a = {1, {}};
	for (int i = 0; i < 6; i++)
		a.data[i] = spied[i];
	check_eq("set a spy list of one", point_call(sk, SIOCSIWSPY, &a, 1), 0);
	threshold t = {};
	// The second member is the level, so the thresholds are 30 and 60.
	t.low = {0, 30, 0, 0};
	t.high = {0, 60, 0, 0};
	check_eq("set the thresholds", point_call(sk, SIOCSIWTHRSPY, &t, 1), 0);
	// Room for 8 entries of 20 bytes: a 16-byte address and 4 bytes of quality each.
	u8 buf[8 * 20] = {};
	u16 got = 0;
	// The address bytes start after the two-byte family, hence buf + 2.
	check("get the spy list", point_get(sk, SIOCGIWSPY, buf, 8, &got) == 0 && got == 1 &&
					  buf[0] == 1 && bytes_equal(buf + 2, spied, 6));
	threshold back = {};
	check("get the thresholds", point_get(sk, SIOCGIWTHRSPY, &back, 1, &got) == 0 &&
					    back.low.level == 30 && back.high.level == 60);
	// Below low: an event; still below: none; above high: an event.
	check("levels 20, 25 and 70 reported", inject(sk, 20) == 0 && inject(sk, 25) == 0 &&
						       inject(sk, 70) == 0);
	// With one address in the list, the quality starts at byte 16 and the level is its second
	// byte.
	check("the last quality is kept", point_get(sk, SIOCGIWSPY, buf, 8, &got) == 0 &&
						  buf[16 + 1] == 70);
}

void
statistics(long sk)
{
	u8 buf[32] = {};
	u16 got = 0;
	// Byte 0 is the low half of the status, byte 2 the link quality, byte 3 the level and byte 28
	// the count of missed beacons. The same values appear in the /proc line below.
	check("the statistics command", point_get(sk, SIOCGIWSTATS, buf, 32, &got) == 0 && got == 32 &&
						buf[0] == 0x12 && buf[2] == 50 && buf[3] == 200 &&
						buf[28] == 9);
	if (sys_mkdir(PROC, 0755) != 0 || sys_mount("proc", PROC, "proc", 0, 0) != 0 ||
	    sys_mkdir(SYS, 0755) != 0 || sys_mount("sysfs", SYS, "sysfs", 0, 0) != 0) {
		check("mounts", false, "cannot mount proc and sysfs");
		return;
	}
	check("wlan0 has its empty wireless directory",
	      path_exists("/sys-wext_calls/class/net/wlan0/wireless") &&
		      !path_exists("/sys-wext_calls/class/net/lo/wireless"));
	char text[1024] = {};
	const long n = read_file("/proc-wext_calls/net/wireless", text, sizeof text - 1);
	// A positive byte count is turned into 0, so that a failed read shows its error code.
	check_eq("/proc/net/wireless can be read", n > 0 ? 0 : n, 0);
	check("/proc/net/wireless has the two header lines",
	      n > 0 && starts_with(text, "Inter-| sta-|   Quality        |   Discarded packets"
					 "               | Missed | WE\n face | tus | link level "
					 "noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"));
	// The level is a signed byte here: 200 - 256 = -56. A dot after a number marks it as updated,
	// and the statistics command above has left those marks in place.
	check("wlan0's line with dBm levels and the updated marks",
	      text_find(text, " wlan0: 0012   50.  -56.  -95.       0      3      0      0      0"
			      "        9\n") != nullptr);
	// The read above has cleared the marks, so this one must come second; the numbers stay the
	// same.
	check("read again, the marks are cleared",
	      read_file("/proc-wext_calls/net/wireless", text, sizeof text - 1) > 0 &&
		      text_find(text, " wlan0: 0012   50   -56   -95        0      3      0      0"
				      "      0        9\n") != nullptr);
	check("only wlan0 is listed", text_find(text, "lo:") == nullptr &&
					     text_find(text, "eth0:") == nullptr);
	(void)sys_umount2(SYS, 0);
	(void)sys_umount2(PROC, 0);
}

int
unprivileged()
{
	const long sk = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	request r = named("wlan0");
	check("an ordinary user may get the name", sys_ioctl(sk, SIOCGIWNAME, &r) == 0);
	char buf[64];
	check_eq("an ordinary user may not set the ESSID", point_call(sk, SIOCSIWESSID, "x", 1), -EPERM);
	// This is a get, but it would reveal the keys, so it needs the administrator as the sets do.
	check_eq("nor get the encoding keys", point_call(sk, SIOCGIWENCODE, buf, 64), -EPERM);
	sys_close(sk);
	// Becomes the child's exit status, by which the parent sees whether a case failed.
	return check_summary();
}

// The attribute 11 payload's command of each link message with one.
int
wireless_events(long fd, u16 *cmds, int max)
{
	int found = 0;
	// Bounds the wait: with nothing arriving, 32 rounds of 10 ms end after about a third of a
	// second.
	for (int round = 0; round < 32 && found < max; round++) {
		const long n = sys_recvfrom(fd, rx, sizeof rx, MSG_DONTWAIT, nullptr, nullptr);
		if (n <= 0) {
			// The events go out from a work item: give it time to run.
			const long ts[2] = {0, 10 * 1000 * 1000};
			sys_nanosleep(ts, nullptr);
			continue;
		}
		for_each_message(rx, n, [&](const nlmsghdr *h) {
			if (h->nlmsg_type != RTM_NEWLINK)
				return;
			// The attributes follow 16 bytes of netlink header and 16 of link information.
			const u8 *p = reinterpret_cast<const u8 *>(h) + 32;
			long left = static_cast<long>(h->nlmsg_len) - 32;
			while (left >= 4) {
				const u16 len = static_cast<u16>(p[0] | p[1] << 8);
				const u16 type = static_cast<u16>(p[2] | p[3] << 8);
				// A length below the 4-byte header would keep the walk from advancing, and one
				// beyond left would lead it out of the message.
				if (len < 4 || len > left)
					break;
				// The payload is an event with its own length at byte 4 and its command at byte 6,
				// so at least 8 bytes must be there.
				if (type == IFLA_WIRELESS && len >= 8 && found < max)
					cmds[found++] = static_cast<u16>(p[6] | p[7] << 8);
				// Attributes are padded to 4 bytes: a length of 9 advances by 12. left is signed,
				// so padding missing after the last one just ends the loop.
				p += (len + 3) & ~3u;
				left -= (len + 3) & ~3u;
			}
		});
	}
	return found;
}

} // namespace

int
main()
{
	if (interface_index("wlan0") <= 0) {
		// Started by the test init rather than by the kernel's case with the dummy driver.
		print("wext_calls: no wireless test device, nothing to check\n");
		return check_summary();
	}
	const long sk = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	check_eq("wlan0 goes up", interface_set_up(sk, "wlan0", true), 0);
	// The subscription is a bit mask in which group n is bit n - 1.
	const long listener = rtnl_socket(1u << (RTNLGRP_LINK - 1));
	// Discards what is already queued, such as news of wlan0 going up, before the cases cause
	// their own events.
	while (sys_recvfrom(listener, rx, sizeof rx, MSG_DONTWAIT, nullptr, nullptr) > 0) {
	}
	// First, while no case has failed: the child's count starts from the parent's.
	check_eq("the ordinary user's cases", as_ordinary_user(unprivileged), 0);
	names_and_texts(sk);
	bounds_and_refusals(sk);
	private_commands(sk);
	spy_list(sk);
	statistics(sk);
	u16 cmds[8] = {};
	// Stops at the fourth event; the check for no more events then waits its full time for a
	// surplus one.
	const int n = wireless_events(listener, cmds, 4);
	// The 33-byte set's event (33 with its zero) is too big for its descriptor.
	check("events: two ESSID sets and two threshold crossings",
	      n == 4 && cmds[0] == SIOCSIWESSID && cmds[1] == SIOCSIWESSID &&
		      cmds[2] == SIOCGIWTHRSPY && cmds[3] == SIOCGIWTHRSPY);
	check_eq("no more events", wireless_events(listener, cmds, 1), 0);
	check_eq("wlan0 goes down", interface_set_up(sk, "wlan0", false), 0);
	sys_close(listener);
	sys_close(sk);
	return check_summary();
}
