// IPv4 addresses and settings as a program sees them, over routing netlink and /proc/sys on
// eth1 and lo: adding and deleting with primary and secondary order, deleting a primary with
// promote_secondaries 0 and 1, lifetimes that deprecate and expire (idle time), the
// relabelling of a rename, an MTU below 68, the address ioctls with "eth1:1" aliases, every net/ipv4 setting with its default and
// its bounds, the per-device directories, ip_forward with its netconf messages, and hostile
// requests. One line per case and the closing count; the exit status is the number of
// failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/net/if.h>
#include <uapi/netlink/if_addr.h>
#include <uapi/net/in.h>
#include <uapi/netlink/netconf.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>
#include <uapi/time.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/interface.h>
#include <usr/netlink.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

// main mounts a proc of its own here before any case runs, and sysctl_path builds every settings
// path beneath it.
constexpr const char *proc_root = "/proc-ipv4addr";
// Shared by addresses_of and netconf_messages. Each receive overwrites it, so a buffer is parsed
// completely before the next one is read. The alignment lets its bytes be viewed as nlmsghdr.
alignas(4) u8 rx[16384];
// Filled once by main. The cases address the interface by this index, which stays the same while
// rename_relabels changes the name.
int eth1;

// Puts the first octet in the lowest byte, which on a little-endian machine is network order in
// memory: ip(10, 0, 0, 1) is 0x0100000a and is stored as the bytes 10, 0, 0, 1.
u32
ip(u8 a, u8 b, u8 c, u8 d)
{
	return u32(a) | u32(b) << 8 | u32(c) << 16 | u32(d) << 24;
}

// Returns one of four static buffers in rotation, so a path stays valid through the next three
// calls, conf_path included, and is overwritten by the fourth.
const char *
sysctl_path(const char *tail)
{
	static char paths[4][160];
	static int which;
	char *out = paths[which = (which + 1) % 4];
	out[0] = 0;
	text_append(text_append(text_append(out, proc_root), "/sys/net/ipv4/"), tail);
	return out;
}

const char *
conf_path(const char *dir, const char *name)
{
	// A single buffer is enough, as sysctl_path copies the text into its own rotating buffer
	// before this returns.
	static char joined[96];
	joined[0] = 0;
	text_append(text_append(text_append(text_append(joined, "conf/"), dir), "/"), name);
	return sysctl_path(joined);
}

// The setting's text without its newline, or "?" when unreadable.
const char *
setting(const char *path)
{
	// Every call reuses this buffer. A caller that needs the value after reading another setting
	// must copy it first, as settings_table does.
	static char text[128];
	// One byte is held back for the terminator written below.
	long n = read_file(path, text, sizeof text - 1);
	if (n <= 0)
		return "?";
	text[n] = 0;
	// Only the final newline goes. Tabs between several values stay, so ping_group_range reads as
	// "1\t0".
	if (text[n - 1] == '\n')
		text[n - 1] = 0;
	return text;
}

// Opens a UNIX datagram socket just for the call, since device-level commands do not depend on the
// socket's family. The result is that of the ioctl, 0 or a negative errno.
long
device_ioctl(unsigned cmd, ifreq *ifr)
{
	const long sk = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	const long err = sys_ioctl(sk, cmd, ifr);
	sys_close(sk);
	return err;
}

// Any failure becomes -1, which is never a valid index, so main can test for a value above 0.
int
ifindex_of(const char *name)
{
	ifreq ifr = ifreq_named(name);
	return device_ioctl(SIOCGIFINDEX, &ifr) == 0 ? ifr.ifr_ivalue : -1;
}

// ---- Address requests and the dump ----

using addr_request = netlink_request<ifaddrmsg>;

// Returned unsent, so that a caller can still change the header or append attributes, such as a
// scope, a label or lifetimes, before passing it to netlink_request_ack.
addr_request
address(u16 type, u16 flags, int index, u32 local, u8 prefixlen)
{
	addr_request r(type, flags);
	r.r.header.ifa_family = AF_INET;
	r.r.header.ifa_prefixlen = prefixlen;
	r.r.header.ifa_index = u32(index);
	r.u32_attr(IFA_LOCAL, local);
	return r;
}

// The flags argument replaces NLM_F_CREATE rather than adding to it: a call with NLM_F_REPLACE
// alone sends no create flag.
long
add(int index, u32 local, u8 prefixlen, const char *label = nullptr, u16 flags = NLM_F_CREATE)
{
	addr_request r = address(RTM_NEWADDR, flags, index, local, prefixlen);
	if (label)
		r.string_attr(IFA_LABEL, label);
	return netlink_request_ack(r);
}

long
add_with_lifetimes(int index, u32 local, u32 valid, u32 preferred)
{
	addr_request r = address(RTM_NEWADDR, NLM_F_CREATE, index, local, 24);
	// The structure holds the preferred lifetime before the valid one, the reverse of this
	// function's parameters.
	ifa_cacheinfo ci = {preferred, valid, 0, 0};
	r.attr(IFA_CACHEINFO, &ci, sizeof ci);
	return netlink_request_ack(r);
}

long
remove(int index, u32 local, u8 prefixlen)
{
	addr_request r = address(RTM_DELADDR, 0, index, local, prefixlen);
	return netlink_request_ack(r);
}

// One address as decoded from the dump. Each entry is zeroed before its attributes are read, so an
// attribute that is absent leaves 0 or an empty label.
struct seen_address {
	u32 local;
	u32 flags;
	u32 valid;
	char label[16];
};

// A fixed-size copy returned by value, so nothing has to be freed. Addresses past the sixteenth
// are dropped.
struct address_list {
	seen_address a[16];
	int count;
	bool ended;
};

// Takes the start of the attribute, with its 4-byte length and type, and not the start of the
// payload.
u32
attr_u32(const u8 *a)
{
	return netlink_attr_u32(a);
}

// The addresses of the interface in dump order.
address_list
addresses_of(int index)
{
	address_list out = {};
	addr_request r(RTM_GETADDR, NLM_F_DUMP);
	r.r.header.ifa_family = AF_INET;
	const long fd = rtnl_socket();
	// A caller sees an empty list in this case, the same as for an interface without addresses.
	if (fd < 0 || netlink_send(fd, r) <= 0)
		return out;
	// A dump may arrive in several buffers. The loop ends at NLMSG_DONE, when nothing more is
	// queued, or after 32 rounds, so it cannot hang.
	for (int round = 0; round < 32 && !out.ended; round++) {
		// Does not wait, which relies on the kernel having queued the answer by the time the send
		// or the previous receive returns.
		const long n = sys_recvfrom(fd, rx, sizeof rx, MSG_DONTWAIT, nullptr, nullptr);
		if (n <= 0)
			break;
		for_each_message(rx, n, [&](const nlmsghdr *h) {
			if (h->nlmsg_type == NLMSG_DONE)
				out.ended = true;
			// Only the pointer is formed here. The type is tested first in the condition below, so
			// the fields are not read for NLMSG_DONE.
			auto *ifm = reinterpret_cast<const ifaddrmsg *>(h + 1);
			// The request names no interface, so the dump covers all of them and the selection is
			// made here.
			if (h->nlmsg_type != RTM_NEWADDR || int(ifm->ifa_index) != index ||
			    out.count == 16)
				return;
			seen_address &s = out.a[out.count++];
			s = {};
			const u8 *p = reinterpret_cast<const u8 *>(ifm + 1);
			// What follows the two fixed headers is attributes: the message length less 16 and 8
			// bytes.
			long left = long(h->nlmsg_len) - long(sizeof(nlmsghdr) + sizeof(ifaddrmsg));
			while (left >= 4) {
				const u16 len = u16(p[0] | p[1] << 8);
				const u16 type = u16(p[2] | p[3] << 8);
				// A length below 4 must end the walk, because a length of 0 would advance by
				// nothing and loop for ever. One above the remainder would read past the message.
				if (len < 4 || len > left)
					break;
				if (type == IFA_LOCAL)
					s.local = attr_u32(p);
				if (type == IFA_FLAGS)
					s.flags = attr_u32(p);
				// The payload starts at p[4] with the preferred lifetime, so the valid one is at
				// p[8] to p[11].
				if (type == IFA_CACHEINFO)
					s.valid = u32(p[8] | p[9] << 8 | p[10] << 16 | u32(p[11]) << 24);
				// Copies at most 15 characters and stops at a NUL or the end of the payload. The
				// zeroed sixteenth byte terminates the label.
				if (type == IFA_LABEL)
					for (int i = 0; i < 15 && i + 4 < len && p[4 + i]; i++)
						s.label[i] = char(p[4 + i]);
				// The length excludes padding, while the next attribute starts on a 4-byte
				// boundary: the label "eth1" has length 4 + 5 = 9 and the walk advances by 12.
				p += NLMSG_ALIGN(len);
				left -= NLMSG_ALIGN(len);
			}
		});
	}
	sys_close(fd);
	return out;
}

// The list as "a.b.c.d[s][d] ..." (s secondary, d deprecated).
const char *
listing(int index)
{
	// Overwritten by the next call, so a result must be compared or printed before listing runs
	// again.
	static char text[256];
	text[0] = 0;
	address_list l = addresses_of(index);
	for (int i = 0; i < l.count; i++) {
		const u32 a = l.a[i].local;
		char *at = text + text_length(text);
		// Takes the octets from the low byte upwards, undoing ip(): 0x0100000a prints as 10.0.0.1.
		at = text_append_number(at, a & 255);
		at = text_append(at, ".");
		at = text_append_number(at, (a >> 8) & 255);
		at = text_append(at, ".");
		at = text_append_number(at, (a >> 16) & 255);
		at = text_append(at, ".");
		at = text_append_number(at, a >> 24);
		if (l.a[i].flags & IFA_F_SECONDARY)
			at = text_append(at, "s");
		if (l.a[i].flags & IFA_F_DEPRECATED)
			at = text_append(at, "d");
		// Every entry ends in a space, the last one too, which is why the expected strings in the
		// cases end in one.
		text_append(at, " ");
	}
	return text;
}

// Works from the end of the list, where the secondaries stand, so that they go before their
// primary. From the front, deleting a primary would remove or promote its secondaries while the
// loop still holds the old list. The prefix length is passed as 0, so this relies on deletion
// matching the local address alone.
void
clear(int index)
{
	address_list l = addresses_of(index);
	for (int i = l.count - 1; i >= 0; i--)
		(void)remove(index, l.a[i].local, 0);
}

void
sleep_seconds(long s)
{
	timespec ts = {};
	ts.tv_sec = s;
	(void)sys_nanosleep(&ts, nullptr);
}

// ---- Cases ----

void
primaries_and_secondaries()
{
	clear(eth1);
	check_eq("a first address is added", add(eth1, ip(10, 0, 0, 1), 24), 0);
	check_eq("a second of its subnet", add(eth1, ip(10, 0, 0, 2), 24), 0);
	check_eq("another subnet", add(eth1, ip(10, 0, 1, 1), 24), 0);
	check("primaries come first, the secondary last",
	      text_equal(listing(eth1), "10.0.0.1 10.0.1.1 10.0.0.2s "));
	check_eq("the same address again", add(eth1, ip(10, 0, 0, 1), 24), -EEXIST);
	// The address exists, so a replace without the create flag succeeds on it.
	check_eq("the same address with replace",
		 add(eth1, ip(10, 0, 0, 1), 24, nullptr, NLM_F_REPLACE), 0);
	// With both flags on an existing address, the exclusive one decides.
	check_eq("replace with exclusive",
		 add(eth1, ip(10, 0, 0, 1), 24, nullptr, NLM_F_REPLACE | NLM_F_EXCL), -EEXIST);
	addr_request scoped = address(RTM_NEWADDR, NLM_F_CREATE, eth1, ip(10, 0, 0, 3), 24);
	scoped.r.header.ifa_scope = RT_SCOPE_LINK;
	check_eq("the same subnet with another scope", netlink_request_ack(scoped), -EINVAL);
	check_eq("deleting an address that is not there", remove(eth1, ip(10, 9, 9, 9), 24),
		 -EADDRNOTAVAIL);
	check("the list is unchanged by refusals",
	      text_equal(listing(eth1), "10.0.0.1 10.0.1.1 10.0.0.2s "));
	clear(eth1);
}

void
deleting_a_primary()
{
	struct {
		const char *promote;
		const char *left;
	} cases[] = {
		{"0", "10.0.1.1 "},
		{"1", "10.0.1.1 10.0.0.2 10.0.0.3s "},
	};
	for (auto &c : cases) {
		clear(eth1);
		(void)write_file(conf_path("eth1", "promote_secondaries"), c.promote);
		(void)add(eth1, ip(10, 0, 0, 1), 24);
		(void)add(eth1, ip(10, 0, 1, 1), 24);
		(void)add(eth1, ip(10, 0, 0, 2), 24);
		(void)add(eth1, ip(10, 0, 0, 3), 24);
		(void)remove(eth1, ip(10, 0, 0, 1), 24);
		// Kept so that a failing case can print the list it really got.
		const char *got = listing(eth1);
		check(text_equal(c.promote, "0") ? "without promotion the secondaries go"
						  : "with promotion the next secondary is primary",
		      text_equal(got, c.left), got);
	}
	(void)write_file(conf_path("eth1", "promote_secondaries"), "0");
	clear(eth1);
}

void
lifetimes()
{
	clear(eth1);
	// The arguments are valid 10 and preferred 30, in that order.
	check_eq("a preferred lifetime above the valid one",
		 add_with_lifetimes(eth1, ip(10, 2, 0, 1), 10, 30), -EINVAL);
	check_eq("a valid lifetime of 0", add_with_lifetimes(eth1, ip(10, 2, 0, 1), 0, 0),
		 -EINVAL);
	// One below 0xffffffff, the value that means forever, so this is still a finite lifetime and
	// subject to the clamp.
	check_eq("lifetimes above the limit are taken",
		 add_with_lifetimes(eth1, ip(10, 3, 0, 1), 0xfffffffe, 0xfffffffe), 0);
	address_list l = addresses_of(eth1);
	// The dump reports the time remaining, so the lower bound allows for a few seconds between the
	// add and the read.
	check("they are clamped at 21474836 s", l.count == 1 && l.a[0].valid <= 21474836 &&
							l.a[0].valid >= 21474830);
	clear(eth1);
	// Short enough for the test init's watchdog; Debian's ip runs the 30 and 10 s case.
	check_eq("valid 4 preferred 2", add_with_lifetimes(eth1, ip(10, 2, 0, 1), 4, 2), 0);
	// Three seconds fall between the preferred 2 and the valid 4, a second away from either edge.
	sleep_seconds(3);
	check("deprecated after 2 s", text_equal(listing(eth1), "10.2.0.1d "));
	// Five seconds in all, one past the valid lifetime. The address has then removed itself, so no
	// clear follows.
	sleep_seconds(2);
	check("gone after 4 s", text_equal(listing(eth1), ""));
}

void
rename_relabels()
{
	clear(eth1);
	(void)add(eth1, ip(10, 0, 0, 1), 24);
	(void)add(eth1, ip(10, 0, 1, 1), 24, "eth1:foo");
	(void)add(eth1, ip(10, 0, 2, 1), 24);
	ifreq ifr = ifreq_named("eth1");
	// Index 8 is the literal's NUL, so the eight letters are followed by zeros up to the full 16
	// bytes.
	for (int i = 0; i < 16; i++)
		ifr.ifr_newname[i] = "ipv4test"[i < 8 ? i : 8];
	check_eq("eth1 is renamed", device_ioctl(SIOCSIFNAME, &ifr), 0);
	address_list l = addresses_of(eth1);
	// The three addresses lie in different subnets, so they are all primaries and keep the order
	// of adding. The first takes the bare new name, the second keeps its ":foo", and the third,
	// which had no suffix, gets its position as one.
	check("the labels follow the name",
	      l.count == 3 && text_equal(l.a[0].label, "ipv4test") &&
		      text_equal(l.a[1].label, "ipv4test:foo") &&
		      text_equal(l.a[2].label, "ipv4test:3"));
	check("the configuration directory follows the name",
	      text_equal(setting(conf_path("ipv4test", "forwarding")), "0") &&
		      !path_exists(conf_path("eth1", "forwarding")));
	// The request must carry the current name, as the device is looked up by it. Later cases use
	// "eth1" by name, so the old name has to be restored here.
	ifr = ifreq_named("ipv4test");
	for (int i = 0; i < 16; i++)
		ifr.ifr_newname[i] = "eth1"[i < 4 ? i : 4];
	check_eq("and renamed back", device_ioctl(SIOCSIFNAME, &ifr), 0);
	clear(eth1);
}

// The interface-address ioctls of an INET socket on eth1 and its alias eth1:1.
ifreq
address_ifreq(const char *name, u32 addr, u16 family = AF_INET)
{
	ifreq ifr = ifreq_named(name);
	auto *sin = reinterpret_cast<sockaddr_in *>(&ifr.ifr_addr);
	sin->sin_family = family;
	// Copied byte for byte, since ip() already yields network order.
	__builtin_memcpy(sin->sin_addr, &addr, 4);
	return ifr;
}

u32
ifreq_address(const ifreq &ifr)
{
	u32 a;
	__builtin_memcpy(&a, reinterpret_cast<const sockaddr_in *>(&ifr.ifr_addr)->sin_addr, 4);
	return a;
}

// The address a reading command answers for name, or ~0 with the error in *err.
u32
read_address(long sk, unsigned cmd, const char *name, long *err = nullptr)
{
	ifreq ifr = address_ifreq(name, 0);
	const long e = sys_ioctl(sk, cmd, &ifr);
	if (err)
		*err = e;
	return e ? ~0u : ifreq_address(ifr);
}

void
address_ioctls()
{
	clear(eth1);
	// Raw, as the family has no datagram transport of its own yet.
	const long sk = sys_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	check("an INET socket", sk >= 0);
	ifreq ifr = address_ifreq("eth1", ip(224, 0, 0, 1));
	check_eq("SIOCSIFADDR of a multicast address", sys_ioctl(sk, SIOCSIFADDR, &ifr), -EINVAL);
	ifr = address_ifreq("eth1", ip(10, 1, 2, 3));
	check_eq("SIOCSIFADDR 10.1.2.3", sys_ioctl(sk, SIOCSIFADDR, &ifr), 0);
	// No mask was given, so it comes from the address class: 10.x.x.x is class A, prefix 8, and
	// the broadcast sets the remaining 24 bits.
	check("it takes prefix 8 and broadcast 10.255.255.255",
	      read_address(sk, SIOCGIFNETMASK, "eth1") == ip(255, 0, 0, 0) &&
		      read_address(sk, SIOCGIFBRDADDR, "eth1") == ip(10, 255, 255, 255) &&
		      read_address(sk, SIOCGIFADDR, "eth1") == ip(10, 1, 2, 3));
	ifr = address_ifreq("eth1:1", ip(10, 1, 2, 4));
	check_eq("SIOCSIFADDR on the alias eth1:1", sys_ioctl(sk, SIOCSIFADDR, &ifr), 0);
	check("the alias answers under its label",
	      read_address(sk, SIOCGIFADDR, "eth1:1") == ip(10, 1, 2, 4));
	// On an alias, clearing the up flag deletes the address with that label and leaves the device
	// itself up.
	ifr = ifreq_named("eth1:1");
	ifr.ifr_flags = 0;
	check_eq("SIOCSIFFLAGS without up on the alias", sys_ioctl(sk, SIOCSIFFLAGS, &ifr), 0);
	long err = 0;
	(void)read_address(sk, SIOCGIFADDR, "eth1:1", &err);
	// The device eth1 still exists, so the error is about the missing address and not the device.
	check_eq("deletes the alias", err, -EADDRNOTAVAIL);
	// Mask bits must be contiguous. Here an octet of zeros stands between two of ones.
	ifr = address_ifreq("eth1", ip(255, 0, 255, 0));
	check_eq("a netmask with a hole", sys_ioctl(sk, SIOCSIFNETMASK, &ifr), -EINVAL);
	ifr = address_ifreq("eth1", ip(255, 255, 0, 0));
	check_eq("SIOCSIFNETMASK 255.255.0.0", sys_ioctl(sk, SIOCSIFNETMASK, &ifr), 0);
	check("the broadcast follows the mask",
	      read_address(sk, SIOCGIFBRDADDR, "eth1") == ip(10, 1, 255, 255));
	ifr = ifreq_named("eth1");
	check_eq("SIOCGIFPFLAGS", sys_ioctl(sk, SIOCGIFPFLAGS, &ifr), -EINVAL);
	ifr = address_ifreq("eth1", ip(10, 1, 2, 5), AF_INET6);
	check_eq("a write with another family", sys_ioctl(sk, SIOCSIFADDR, &ifr), -EINVAL);
	ifreq garbage;
	// Fills all 16 bytes of the name and leaves no terminator, so the lookup has to bound the name
	// itself and then find no such device.
	__builtin_memset(&garbage, 'x', sizeof garbage);
	check_eq("a name without its NUL", sys_ioctl(sk, SIOCGIFADDR, &garbage), -ENODEV);
	// With the second page unmapped, a request placed 16 bytes before the boundary has its name
	// readable and the other half of its 32 bytes missing.
	char *page = scratch_pages(2);
	if (page)
		(void)sys_munmap(page + 4096, 4096);
	// Without the scratch pages the value is 0, which fails the comparison, so the case is never
	// passed by default.
	check_eq("a request cut by the end of memory",
		 page ? sys_ioctl(sk, SIOCGIFADDR, page + 4096 - 16) : 0, -EFAULT);
	// The alias was deleted above, and the accepted netmask change does not show, as listing
	// prints no prefix lengths.
	check("nothing changed by the refusals", text_equal(listing(eth1), "10.1.2.3 "));
	sys_close(sk);
	clear(eth1);
}

// SIOCGIFCONF, which every socket passes to the device layer: one 32-byte record per
// address (label, then an AF_INET address), and only whole records.
void
interface_list()
{
	clear(eth1);
	(void)add(eth1, ip(10, 0, 0, 1), 24);
	(void)add(eth1, ip(10, 0, 1, 1), 24, "eth1:foo");
	alignas(4) ifreq records[16];
	// The buffer length goes in as bytes, 16 records of 32 being 512, and the call replaces it
	// with the bytes filled. The pointer travels as 32 bits.
	ifconf ifc = {int(sizeof records), u32(reinterpret_cast<uintptr_t>(records))};
	const long sk = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	const long err = sys_ioctl(sk, SIOCGIFCONF, &ifc);
	int found = 0;
	for (int i = 0; err == 0 && i < ifc.ifc_len / int(sizeof(ifreq)); i++) {
		const auto *sin = reinterpret_cast<const sockaddr_in *>(&records[i].ifr_addr);
		u32 a;
		__builtin_memcpy(&a, sin->sin_addr, 4);
		// Only the two addresses added here count, so records of other interfaces such as lo do
		// not disturb the total.
		found += (text_equal(records[i].ifr_name, "eth1") && a == ip(10, 0, 0, 1)) ||
			 (text_equal(records[i].ifr_name, "eth1:foo") && a == ip(10, 0, 1, 1));
		// A record of another family adds 100, so that the total cannot come out as 2.
		found += sin->sin_family == AF_INET ? 0 : 100;
	}
	check("SIOCGIFCONF lists each address under its label", err == 0 && found == 2);
	// Forty bytes have room for one record and a quarter of a second. The length returned must not
	// include the fragment.
	ifconf tight = {int(sizeof(ifreq)) + 8, u32(reinterpret_cast<uintptr_t>(records))};
	check("a short buffer takes whole records only",
	      sys_ioctl(sk, SIOCGIFCONF, &tight) == 0 && tight.ifc_len % int(sizeof(ifreq)) == 0);
	sys_close(sk);
	clear(eth1);
}

void
small_mtu_drops_the_state()
{
	const int lo = ifindex_of("lo");
	(void)add(lo, ip(127, 0, 0, 2), 8);
	ifreq ifr = ifreq_named("lo");
	// One below 68, the smallest MTU that IPv4 accepts, so the device keeps working but loses its
	// IPv4 state.
	ifr.ifr_ivalue = 67;
	check_eq("lo takes an MTU of 67", device_ioctl(SIOCSIFMTU, &ifr), 0);
	check("its addresses and directory are gone",
	      text_equal(listing(lo), "") && !path_exists(conf_path("lo", "forwarding")));
	// The interface still exists, so the error is ENOBUFS for the absent IPv4 state rather than
	// ENODEV.
	check_eq("an address cannot be added then", add(lo, ip(127, 0, 0, 1), 8), -ENOBUFS);
	ifr.ifr_ivalue = 65536;
	check_eq("and 65536 again", device_ioctl(SIOCSIFMTU, &ifr), 0);
	// Raising the MTU creates the state anew, but the addresses it held before are not restored.
	check("the state is back, empty",
	      text_equal(listing(lo), "") && path_exists(conf_path("lo", "forwarding")));
	// The loopback address was lost with the old state, so it is put back with host scope, the
	// usual scope of 127.0.0.1.
	addr_request r = address(RTM_NEWADDR, NLM_F_CREATE, lo, ip(127, 0, 0, 1), 8);
	r.r.header.ifa_scope = RT_SCOPE_HOST;
	check_eq("127.0.0.1 comes back by hand", netlink_request_ack(r), 0);
}

// Each request is meant to be refused, and the closing check expects an empty list, so eth1 must
// have no addresses on entry. rename_relabels leaves it that way.
void
hostile_requests()
{
	// One above 32, the number of bits in an address.
	addr_request r = address(RTM_NEWADDR, NLM_F_CREATE, eth1, ip(10, 0, 0, 1), 33);
	check_eq("prefix length 33", netlink_request_ack(r), -EINVAL);
	// Filled in by hand, because address() always attaches IFA_LOCAL.
	addr_request no_local(RTM_NEWADDR, NLM_F_CREATE);
	no_local.r.header.ifa_family = AF_INET;
	no_local.r.header.ifa_index = u32(eth1);
	check_eq("no local address", netlink_request_ack(no_local), -EINVAL);
	addr_request short_local(RTM_NEWADDR, NLM_F_CREATE);
	short_local.r.header.ifa_family = AF_INET;
	short_local.r.header.ifa_index = u32(eth1);
	const u8 two[2] = {10, 0};
	// A local address that is too short gives ERANGE, whereas the short lifetimes below give
	// EINVAL.
	short_local.attr(IFA_LOCAL, two, 2);
	check_eq("a local address of 2 bytes", netlink_request_ack(short_local), -ERANGE);
	addr_request short_info = address(RTM_NEWADDR, NLM_F_CREATE, eth1, ip(10, 0, 0, 1), 24);
	// Half of the 16 bytes of ifa_cacheinfo.
	const u32 eight[2] = {10, 30};
	short_info.attr(IFA_CACHEINFO, eight, 8);
	check_eq("lifetimes of 8 bytes", netlink_request_ack(short_info), -EINVAL);
	addr_request long_label = address(RTM_NEWADDR, NLM_F_CREATE, eth1, ip(10, 0, 0, 1), 24);
	// Five characters of "eth1:" and sixteen letters, where a label holds 15 and a NUL. Any error
	// is accepted.
	long_label.string_attr(IFA_LABEL, "eth1:abcdefghijklmnop");
	check("a label of 21 bytes", netlink_request_ack(long_label) < 0);
	addr_request nodev = address(RTM_NEWADDR, NLM_F_CREATE, 9999, ip(10, 0, 0, 1), 24);
	check_eq("an unknown interface", netlink_request_ack(nodev), -ENODEV);
	addr_request cut = address(RTM_DELADDR, 0, eth1, ip(10, 0, 0, 1), 24);
	const long fd = rtnl_socket();
	// Asks for an acknowledgement, as this request bypasses netlink_request_ack and its error is
	// read separately below.
	cut.r.nlh.nlmsg_flags |= NLM_F_ACK;
	(void)cut.length();
	// Set last so that this is the length sent: 16 + 4 = 20 bytes, which cuts the 8-byte address
	// header in half.
	cut.r.nlh.nlmsg_len = sizeof(nlmsghdr) + 4;
	long err = netlink_send_bytes(fd, &cut.r, cut.r.nlh.nlmsg_len);
	// A positive result is the number of bytes sent, and the verdict then comes from the
	// acknowledgement. Otherwise the send's own error is compared.
	check_eq("a delete shorter than its header", err > 0 ? netlink_ack_error(fd) : err,
		 -EINVAL);
	sys_close(fd);
	check("nothing was added by them", text_equal(listing(eth1), ""));
}

// ---- Settings ----

struct setting_case {
	// For settings this is the path below net/ipv4, and for devconf the file name within a conf
	// directory.
	const char *name;
	const char *value;	// the default as read
	const char *bad[2];	// writes refused with EINVAL
};

// The values are those of an untouched system, so settings_table must run before any case that
// writes a setting. A row such as ip_default_ttl names the nearest refused value on each side, 0
// and 256. An empty list means that no refusal is tried.
const setting_case settings[] = {
	{"tcp_timestamps", "1", {}},
	{"tcp_window_scaling", "1", {}},
	{"tcp_sack", "1", {}},
	{"tcp_retrans_collapse", "1", {}},
	{"ip_default_ttl", "64", {"0", "256"}},
	{"tcp_syn_retries", "6", {"0", "128"}},
	{"tcp_synack_retries", "5", {}},
	{"tcp_max_syn_backlog", "128", {}},
	{"ip_early_demux", "1", {}},
	{"ip_dynaddr", "0", {}},
	{"tcp_keepalive_time", "7200", {}},
	{"tcp_keepalive_probes", "9", {}},
	{"tcp_keepalive_intvl", "75", {}},
	{"tcp_retries1", "3", {"256"}},
	{"tcp_retries2", "15", {}},
	{"tcp_fin_timeout", "60", {}},
	{"tcp_syncookies", "1", {}},
	{"tcp_fastopen", "1", {}},
	{"tcp_fastopen_key", "00000000-00000000-00000000-00000000", {"1-2-3"}},
	{"tcp_tw_recycle", "0", {}},
	{"tcp_abort_on_overflow", "0", {}},
	{"tcp_stdurg", "0", {}},
	{"tcp_rfc1337", "0", {}},
	{"igmp_max_memberships", "20", {}},
	{"igmp_max_msf", "10", {}},
	{"igmp_qrv", "2", {"0"}},
	{"inet_peer_minttl", "120", {}},
	{"inet_peer_maxttl", "600", {}},
	{"tcp_orphan_retries", "0", {}},
	{"tcp_fack", "1", {}},
	{"tcp_reordering", "3", {}},
	{"tcp_dsack", "1", {}},
	{"tcp_notsent_lowat", "-1", {}},
	{"tcp_app_win", "31", {}},
	{"tcp_adv_win_scale", "1", {"32", "-32"}},
	{"tcp_tw_reuse", "0", {}},
	{"tcp_frto", "2", {}},
	{"tcp_low_latency", "0", {}},
	{"tcp_no_metrics_save", "0", {}},
	{"tcp_moderate_rcvbuf", "1", {}},
	{"tcp_tso_win_divisor", "3", {}},
	{"tcp_mtu_probing", "0", {}},
	{"tcp_base_mss", "512", {}},
	{"tcp_workaround_signed_windows", "0", {}},
	{"tcp_limit_output_bytes", "131072", {}},
	{"tcp_challenge_ack_limit", "1000", {}},
	{"tcp_slow_start_after_idle", "1", {}},
	{"tcp_thin_linear_timeouts", "0", {}},
	{"tcp_thin_dupack", "0", {}},
	{"tcp_early_retrans", "3", {"5", "-1"}},
	{"tcp_min_tso_segs", "2", {"65536", "-1"}},
	{"tcp_autocorking", "1", {"2", "-1"}},
	{"icmp_msgs_per_sec", "1000", {"-1"}},
	{"icmp_msgs_burst", "50", {"-1"}},
	{"udp_rmem_min", "4096", {"0"}},
	{"udp_wmem_min", "4096", {"0"}},
	{"icmp_echo_ignore_all", "0", {}},
	{"icmp_echo_ignore_broadcasts", "1", {}},
	{"icmp_ignore_bogus_error_responses", "1", {}},
	{"icmp_errors_use_inbound_ifaddr", "0", {}},
	{"icmp_ratelimit", "1000", {}},
	{"icmp_ratemask", "6168", {}},
	{"ping_group_range", "1\t0", {}},
	{"tcp_ecn", "2", {}},
	{"ip_local_port_range", "32768\t61000", {"61000 32768", "0 1000"}},
	{"ip_no_pmtu_disc", "0", {}},
	{"ip_forward_use_pmtu", "0", {}},
	{"ip_nonlocal_bind", "0", {}},
	{"fwmark_reflect", "0", {}},
	{"tcp_fwmark_accept", "0", {}},
	{"ip_forward", "0", {}},
};

// Entries whose value start-up computes (the peer store sizes its threshold to memory).
const char *const computed[] = {
	"tcp_max_orphans", "tcp_max_tw_buckets", "inet_peer_threshold", "tcp_mem", "tcp_wmem", "tcp_rmem", "udp_mem",
	"tcp_congestion_control", "tcp_available_congestion_control",
	"tcp_allowed_congestion_control", "ip_local_reserved_ports",
};

void
settings_table()
{
	int wrong = 0, unbounded = 0;
	for (const setting_case &s : settings) {
		const char *path = sysctl_path(s.name);
		// A copy is needed because setting() reuses its buffer. Without it, the reading after a
		// refused write would be compared with itself.
		char before[128] = {};
		text_append(before, setting(path));
		if (!text_equal(before, s.value)) {
			print("    %s reads \"%s\", not \"%s\"\n", s.name, before, s.value);
			wrong++;
		}
		for (const char *bad : s.bad) {
			if (!bad)
				continue;
			const long got = write_file(path, bad);
			// Both halves matter: the write must report EINVAL, and the old value must still be
			// readable afterwards.
			if (got != -EINVAL || !text_equal(setting(path), before)) {
				print("    %s took \"%s\" (%ld)\n", s.name, bad, got);
				unbounded++;
			}
		}
	}
	check_eq("every setting reads its default", wrong, 0);
	check_eq("out-of-bound writes give EINVAL and change nothing", unbounded, 0);
	int missing = 0;
	for (const char *name : computed)
		missing += !path_exists(sysctl_path(name));
	check_eq("the computed settings exist", missing, 0);
	// The third number of each vector is computed at start-up, so only the first two are compared.
	check("the buffer vectors start from their fixed values",
	      starts_with(setting(sysctl_path("tcp_wmem")), "4096\t16384\t") &&
		      starts_with(setting(sysctl_path("tcp_rmem")), "4096\t87380\t"));
	// The last write puts the default 7200 back.
	check("seconds are shown as written",
	      write_file(sysctl_path("tcp_keepalive_time"), "3600") > 0 &&
		      text_equal(setting(sysctl_path("tcp_keepalive_time")), "3600") &&
		      write_file(sysctl_path("tcp_keepalive_time"), "7200") > 0);
	// The write succeeds, but the reading is "1\t0" and not the numbers written. That is also the
	// default, so nothing has to be restored.
	check("a reversed ping group range means nobody",
	      write_file(sysctl_path("ping_group_range"), "100 50") > 0 &&
		      text_equal(setting(sysctl_path("ping_group_range")), "1\t0"));
	check_eq("the available list cannot be written",
		 write_file(sysctl_path("tcp_available_congestion_control"), "reno"), -EACCES);
}

// The 28 per-device values in directory order with their "default" values.
const setting_case devconf[] = {
	{"forwarding", "0", {}}, {"mc_forwarding", "0", {}}, {"accept_redirects", "1", {}},
	{"secure_redirects", "1", {}}, {"shared_media", "1", {}}, {"rp_filter", "0", {}},
	{"send_redirects", "1", {}}, {"accept_source_route", "1", {}},
	{"accept_local", "0", {}}, {"src_valid_mark", "0", {}}, {"proxy_arp", "0", {}},
	{"medium_id", "0", {}}, {"bootp_relay", "0", {}}, {"log_martians", "0", {}},
	{"tag", "0", {}}, {"arp_filter", "0", {}}, {"arp_announce", "0", {}},
	{"arp_ignore", "0", {}}, {"arp_accept", "0", {}}, {"arp_notify", "0", {}},
	{"proxy_arp_pvlan", "0", {}}, {"force_igmp_version", "0", {}},
	{"igmpv2_unsolicited_report_interval", "10000", {}},
	{"igmpv3_unsolicited_report_interval", "1000", {}}, {"disable_xfrm", "0", {}},
	{"disable_policy", "0", {}}, {"promote_secondaries", "0", {}},
	{"route_localnet", "0", {}},
};

// Depends on defaults that later cases change, so it must run before them. The table holds the
// values of "default", and the exceptions for "all" and "lo" are applied in the loop.
void
device_directories()
{
	const char *dirs[] = {"all", "default", "eth1", "lo"};
	for (const char *dir : dirs) {
		int wrong = 0;
		for (const setting_case &c : devconf) {
			const char *want = c.value;
			if (text_equal(dir, "all") && text_equal(c.name, "accept_source_route"))
				want = "0";
			if (text_equal(dir, "lo") && (text_equal(c.name, "disable_xfrm") ||
						      text_equal(c.name, "disable_policy")))
				want = "1";
			const char *got = setting(conf_path(dir, c.name));
			if (!text_equal(got, want)) {
				print("    conf/%s/%s reads \"%s\"\n", dir, c.name, got);
				wrong++;
			}
		}
		// Built at run time to give each directory a case of its own, such as "conf/lo has the 28
		// values at their defaults".
		char name[64] = {};
		text_append(text_append(text_append(name, "conf/"), dir),
			    " has the 28 values at their defaults");
		check_eq(name, wrong, 0);
	}
	check_eq("mc_forwarding cannot be written", write_file(conf_path("all", "mc_forwarding"), "1"),
		 -EACCES);
}

// The family byte is padded to 4 so that the attributes start on an aligned boundary.
// netconf_messages skips the same 4 bytes.
struct netconf_header {
	u8 family;
	u8 pad[3];
};
using netconf_request = netlink_request<netconf_header>;

// The interface indexes of the netconf messages in the buffers waiting on fd, with the
// forwarding value each carried (-1 when absent); how many.
int
netconf_messages(long fd, int *index, int *forwarding, int room)
{
	int count = 0;
	for (int round = 0; round < 16; round++) {
		// Reads until nothing is queued, so a call also serves to discard old messages before the
		// next count.
		const long n = sys_recvfrom(fd, rx, sizeof rx, MSG_DONTWAIT, nullptr, nullptr);
		if (n <= 0)
			break;
		for_each_message(rx, n, [&](const nlmsghdr *h) {
			// Messages beyond room are still received, but not recorded.
			if (h->nlmsg_type != RTM_NEWNETCONF || count == room)
				return;
			const u8 *p = reinterpret_cast<const u8 *>(h + 1) + 4;
			long left = long(h->nlmsg_len) - long(sizeof(nlmsghdr)) - 4;
			// Attributes are optional, so both results get a value before the walk. A message
			// about rp_filter alone leaves forwarding at -1.
			index[count] = 0;
			forwarding[count] = -1;
			while (left >= 8) {
				const u16 len = u16(p[0] | p[1] << 8);
				const u16 type = u16(p[2] | p[3] << 8);
				if (len < 4 || len > left)
					break;
				// The cast to int matters, as "all" and "default" are sent as negative indexes.
				if (type == NETCONFA_IFINDEX)
					index[count] = int(attr_u32(p));
				if (type == NETCONFA_FORWARDING)
					forwarding[count] = int(attr_u32(p));
				p += NLMSG_ALIGN(len);
				left -= NLMSG_ALIGN(len);
			}
			count++;
		});
	}
	return count;
}

void
forwarding_and_netconf()
{
	// Group n is bit n - 1 of the mask. The socket must be open before the write below, or the
	// messages would be missed.
	const long listener = rtnl_socket(1u << (RTNLGRP_IPV4_NETCONF - 1));
	// The result is the number of bytes written, not the value.
	check_eq("ip_forward takes 1", write_file(sysctl_path("ip_forward"), "1"), 1);
	int index[16], forwarding[16];
	const int n = netconf_messages(listener, index, forwarding, 16);
	bool all = false, dflt = false, dev = false;
	// Each recipient is looked for separately, so neither the order of the messages nor those of
	// other devices matter.
	for (int i = 0; i < n; i++) {
		all |= index[i] == NETCONFA_IFINDEX_ALL && forwarding[i] == 1;
		dflt |= index[i] == NETCONFA_IFINDEX_DEFAULT && forwarding[i] == 1;
		dev |= index[i] == eth1 && forwarding[i] == 1;
	}
	check("netconf tells all, default and each device", all && dflt && dev);
	// Turning forwarding on also flips accept_redirects of "all" from its default 1 to 0, and
	// turning it off brings the 1 back.
	check("every device forwards, all stops accepting redirects",
	      text_equal(setting(conf_path("eth1", "forwarding")), "1") &&
		      text_equal(setting(conf_path("default", "forwarding")), "1") &&
		      text_equal(setting(conf_path("all", "forwarding")), "1") &&
		      text_equal(setting(conf_path("all", "accept_redirects")), "0"));
	(void)write_file(sysctl_path("ip_forward"), "0");
	(void)netconf_messages(listener, index, forwarding, 16);
	check("and back", text_equal(setting(conf_path("eth1", "forwarding")), "0") &&
				  text_equal(setting(conf_path("all", "accept_redirects")), "1"));

	(void)write_file(conf_path("eth1", "rp_filter"), "1");
	(void)write_file(conf_path("eth1", "rp_filter"), "1");
	// Two equal writes, but only the first changes the value. The count holds because the queue
	// was emptied after ip_forward was reset.
	check_eq("rp_filter is told only when it changes",
		 netconf_messages(listener, index, forwarding, 16), 1);
	(void)write_file(conf_path("eth1", "rp_filter"), "0");
	sys_close(listener);

	netconf_request q(RTM_GETNETCONF, 0);
	q.r.header.family = AF_INET;
	q.u32_attr(NETCONFA_IFINDEX, u32(NETCONFA_IFINDEX_ALL));
	// A fresh socket that has joined no group receives only the answer to its own request.
	const long fd = rtnl_socket();
	long sent = netlink_send(fd, q);
	int got = sent > 0 ? netconf_messages(fd, index, forwarding, 16) : 0;
	// Forwarding reads 0 because ip_forward was set back above.
	check("RTM_GETNETCONF answers all", got == 1 && index[0] == NETCONFA_IFINDEX_ALL &&
						    forwarding[0] == 0);
	sys_close(fd);
	netconf_request unknown(RTM_GETNETCONF, 0);
	unknown.r.header.family = AF_INET;
	unknown.u32_attr(NETCONFA_IFINDEX, 99);
	check_eq("RTM_GETNETCONF of index 99", netlink_request_ack(unknown), -EINVAL);
	netconf_request none(RTM_GETNETCONF, 0);
	none.r.header.family = AF_INET;
	check_eq("RTM_GETNETCONF without an index", netlink_request_ack(none), -EINVAL);
}

} // namespace

int
main()
{
	low_descriptors_fill();
	// Without proc no setting can be read or written, so the run ends with this one failure
	// instead of a long list of them.
	if (sys_mkdir(proc_root, 0755) != 0 || sys_mount("proc", proc_root, "proc", 0, 0) != 0) {
		check("mounts", false, "cannot mount proc");
		return check_summary();
	}
	eth1 = ifindex_of("eth1");
	check("eth1 is there", eth1 > 0);
	// The order matters: the two checks of defaults come before the cases that write settings, and
	// hostile_requests needs the empty eth1 that rename_relabels leaves.
	settings_table();
	device_directories();
	primaries_and_secondaries();
	deleting_a_primary();
	rename_relabels();
	hostile_requests();
	address_ioctls();
	interface_list();
	forwarding_and_netconf();
	small_mtu_drops_the_state();
	lifetimes();
	(void)sys_umount2(proc_root, 0);
	// The number of failed cases becomes the exit status.
	return check_summary();
}
