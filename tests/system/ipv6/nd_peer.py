#!/usr/bin/env python3
"""Neighbour discovery with the host's own stack as the peer: the board (FPU profile, paced,
Debian's ip) brings eth0 up next to a TAP holding 2001:db8::1/64.

Main road: the board's capture holds its DAD solicitation for the EUI-64 link-local address
(from ::, to the solicited-node group, no option, hop limit 255), then router solicitations
from that address with its link-layer option, three of them four board seconds apart; the
host's ping -6 to the link-local address is answered and the two neighbour tables hold each
other. DAD: an address the host holds already (added by hand on the board) fails with the
duplicate message, stays tentative and dadfailed, and the board does not answer for it; with
dad_transmits 0 an address is usable with no solicitation at all. Router advertisements: a
/64 autonomous prefix gives a SLAAC address the host reaches and a default route through the
host; Router Lifetime 0 takes the route away. Bad input (table): each crafted message is
counted as received by its type and changes no neighbour, route or setting. A new interface
token sends one more router solicitation at once, and the next advertisement's prefix gives
an address from the token. Redirects from the host, the default router (table): one to
another router or on-link replaces the route for its destination and teaches the target's
link-layer address; one whose target is global, that comes from a router not on the path,
whose option does not fit the link, or that arrives with accept_redirects 0 changes nothing."""
import ipaddress
import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
HOST_MAC = rig.HOST_MACS["eth0"]
DUPLICATE = "2001:db8::5"
NO_DAD = "2001:db8::7"
SLAAC_PREFIX = "2001:db8:1::"


def link_local(mac):
	b = bytes(int(x, 16) for x in mac.split(":"))
	eui = bytes([b[0] ^ 2]) + b[1:3] + b"\xff\xfe" + b[3:6]
	return str(ipaddress.IPv6Address(b"\xfe\x80" + bytes(6) + eui))


def slaac(prefix, mac):
	ll = ipaddress.IPv6Address(link_local(mac)).packed
	return str(ipaddress.IPv6Address(ipaddress.IPv6Address(prefix).packed[:8] + ll[8:]))


def icmp6_frames(stamped, mac):
	"""(time, destination MAC, hop limit, source, destination, message) of the ICMPv6
	frames the board sent, addresses as text."""
	own = bytes(int(x, 16) for x in mac.split(":"))
	out = []
	for t, x in stamped:
		if len(x) < 62 or x[6:12] != own or x[12:14] != b"\x86\xdd" or x[20] != 58:
			continue
		plen = struct.unpack("!H", x[18:20])[0]
		msg = x[54:54 + plen]
		src, dst = x[22:38], x[38:54]
		out.append((t, x[0:6], x[21], str(ipaddress.IPv6Address(src)),
			str(ipaddress.IPv6Address(dst)), msg, rig.ipv6_checksum(src, dst, 58, msg) == 0))
	return out


def check_dad_and_rs(f, frames, mac, ll):
	solicited = "ff02::1:ff" + ll.split(":")[-2][-2:] + ":" + ll.split(":")[-1]
	solicited = str(ipaddress.IPv6Address(solicited))
	target = ipaddress.IPv6Address(ll).packed
	dad = [x for x in frames if x[5][0] == 135 and x[3] == "::" and x[5][8:24] == target]
	f.check(len(dad) == 1, f"{len(dad)} DAD solicitations for {ll} in the board's capture")
	if dad:
		t, dmac, hlim, _, dst, msg, ok = dad[0]
		f.check(dst == solicited and dmac == b"\x33\x33\xff" + target[13:] and hlim == 255
			and len(msg) == 24 and msg[1] == 0 and ok,
			f"the DAD solicitation: to {dst} ({dmac.hex()}), hop limit {hlim}, "
			f"{len(msg)} bytes, code {msg[1]}, checksum {'ok' if ok else 'bad'}")
	own = bytes(int(x, 16) for x in mac.split(":"))
	rs = [x for x in frames if x[5][0] == 133]
	# Three when the link comes up; one more when the token changes, after which the
	# advertisement already received stops the timer.
	f.check(len(rs) == 4, f"{len(rs)} router solicitations, not 3 and 1 for the token")
	for t, _, hlim, src, dst, msg, ok in rs:
		f.check(src == ll and dst == "ff02::2" and hlim == 255 and
			msg[8:16] == b"\x01\x01" + own and len(msg) == 16 and ok,
			f"a router solicitation from {src} to {dst}: {msg.hex()}")
	gaps = [b[0] - a[0] for a, b in zip(rs, rs[1:])]
	f.check(all(3.5 <= g <= 4.5 for g in gaps[:2]), f"solicitations {gaps[:2]} board seconds apart")
	f.check(len(gaps) < 3 or gaps[2] > 8, f"the token's solicitation came {gaps[2:]} s after the last")
	if dad and rs:
		f.check(rs[0][0] > dad[0][0], "a router solicitation before DAD ended")


def neighbour_line(table, address):
	for line in table.splitlines():
		if line.startswith(address + " "):
			return line
	return ""


def snmp6(sh):
	out, _ = sh.run("busybox cat /proc/net/snmp6")
	values = {}
	for line in out.splitlines():
		m = re.match(r"^(Icmp6\w+)\s+(\d+)$", line)
		if m:
			values[m.group(1)] = int(m.group(2))
	return values


def board_state(sh):
	"""What bad input must leave alone: neighbours, routes, the link's settings."""
	neigh, _ = sh.run("ip -6 neigh show dev eth0")
	routes, _ = sh.run("ip -6 route show")
	mtu, _ = sh.run("busybox cat /proc/sys/net/ipv6/conf/eth0/mtu")
	hops, _ = sh.run("busybox cat /proc/sys/net/ipv6/conf/eth0/hop_limit")
	# The shell's echo of each command shares the text: only lines of the answer count.
	# The host's own entry moves between states by itself; addresses and link addresses
	# count.
	entries = sorted(m.group(1, 2) for m in re.finditer(
		r"^([0-9a-f:]+) (?:dev \S+ )?(?:lladdr (\S+)|FAILED|INCOMPLETE)", neigh, re.M))
	table = sorted(l.strip() for l in routes.splitlines()
		if re.match(r"^(default|unreachable|[0-9a-f:]+/\d+) ", l))
	values = [re.findall(r"^(\d+)$", text, re.M) for text in (mtu, hops)]
	return entries, table, values


# Crafted messages from the host (scapy; src/dst in the script's names): each is received
# (its Icmp6In counter moves) and dropped with nothing changed.
BAD_INPUT = [
	("solicitation with hop limit 64", "Icmp6InNeighborSolicits",
		"IPv6(src=BAD, dst=LL, hlim=64)/ICMPv6ND_NS(tgt=LL)/ICMPv6NDOptSrcLLAddr(lladdr=MAC)"),
	("solicitation with code 1", "Icmp6InNeighborSolicits",
		"IPv6(src=BAD, dst=LL, hlim=255)/ICMPv6ND_NS(tgt=LL, code=1)/"
		"ICMPv6NDOptSrcLLAddr(lladdr=MAC)"),
	("solicitation with an option of length 0", "Icmp6InNeighborSolicits",
		"IPv6(src=BAD, dst=LL, hlim=255)/ICMPv6ND_NS(tgt=LL)/"
		"ICMPv6NDOptSrcLLAddr(lladdr=MAC)/Raw(bytes([14, 0, 0, 0, 0, 0, 0, 0]))"),
	("solicitation with an option running past the end", "Icmp6InNeighborSolicits",
		"IPv6(src=BAD, dst=LL, hlim=255)/ICMPv6ND_NS(tgt=LL)/"
		"ICMPv6NDOptSrcLLAddr(lladdr=MAC, len=2)"),
	("advertisement with hop limit 1", "Icmp6InNeighborAdvertisements",
		"IPv6(src=HOST_LL, dst='ff02::1', hlim=1)/ICMPv6ND_NA(tgt=HOST_LL, R=0, S=0, O=1)/"
		"ICMPv6NDOptDstLLAddr(lladdr=MAC)"),
	("router advertisement from a global source", "Icmp6InRouterAdvertisements",
		"IPv6(src='2001:db8::99', dst='ff02::1', hlim=255)/ICMPv6ND_RA(routerlifetime=1800)/"
		"ICMPv6NDOptSrcLLAddr(lladdr=MAC)"),
	("router advertisement with MTU 1200", "Icmp6InRouterAdvertisements",
		"IPv6(src=HOST_LL, dst='ff02::1', hlim=255)/ICMPv6ND_RA(routerlifetime=0)/"
		"ICMPv6NDOptMTU(mtu=1200)"),
	("router advertisement with an option of length 0", "Icmp6InRouterAdvertisements",
		"IPv6(src=HOST_LL, dst='ff02::1', hlim=255)/ICMPv6ND_RA(routerlifetime=1800, chlim=200)/"
		"Raw(bytes([5, 0, 0, 0, 0, 0, 5, 0]))"),
	("redirect for a multicast target", "Icmp6InRedirects",
		"IPv6(src=HOST_LL, dst=LL, hlim=255)/ICMPv6ND_Redirect(tgt='ff02::1', dst='2001:db8:9::1')"),
]


def bad_input(f, r, sh, tap, ll, host_ll):
	for name, counter, packet in BAD_INPUT:
		before_state, before = board_state(sh), snmp6(sh)
		script = (f"BAD = 'fe80::bad:1'\nLL = '{ll}'\nHOST_LL = '{host_ll}'\n"
			f"MAC = '02:00:5e:10:00:99'\n"
			f"sendp(Ether(src='{HOST_MAC}', dst='33:33:00:00:00:01')/{packet}, "
			f"iface='{tap}', verbose=0)\nprint('sent')\n")
		out = r.scapy(script)
		f.check("sent" in out, f"{name}: the script failed: {out}")
		sh.sleep(0.3)
		after = snmp6(sh)
		moved = after.get(counter, 0) - before.get(counter, 0)
		f.check(moved == 1, f"{name}: {counter} moved by {moved}")
		after_state = board_state(sh)
		# Entries may age out by themselves meanwhile; none may appear or change.
		f.check(set(after_state[0]) <= set(before_state[0]) and
			after_state[1:] == before_state[1:], f"{name}: the board's state changed:\n"
			f"{before_state}\n{after_state}")


def token_solicits(f, r, sh, tap, mac, host_ll):
	"""A new interface token: a solicitation at once (counted in the capture), and the
	next advertisement's prefix gives an address from the token."""
	sh.run("/bin/ip token set ::1:2:3:4/64 dev eth0")
	shown, _ = sh.run("/bin/ip token get dev eth0")
	f.check("token ::1:2:3:4 dev eth0" in shown, f"ip token get:\n{shown}")
	sh.sleep(1)
	r.scapy(f'sendp({router_advertisement(mac, host_ll, 1800)}, iface="{tap}", verbose=0)')
	sh.sleep(1.5)
	shown, _ = sh.run("ip -6 addr show dev eth0")
	tokenized = ipaddress.IPv6Address(SLAAC_PREFIX + "1:2:3:4")
	listed = {ipaddress.IPv6Address(a) for a in re.findall(r"inet6 ([0-9a-f:]+)/64 ", shown)}
	f.check(tokenized in listed, f"no address {tokenized} from the token:\n{shown}")


def router_advertisement(mac, host_ll, lifetime):
	return (f'Ether(src="{HOST_MAC}", dst="33:33:00:00:00:01")/IPv6(src="{host_ll}", '
		f'dst="ff02::1")/ICMPv6ND_RA(routerlifetime={lifetime})/'
		f'ICMPv6NDOptSrcLLAddr(lladdr="{HOST_MAC}")/ICMPv6NDOptPrefixInfo('
		f'prefix="{SLAAC_PREFIX}", prefixlen=64, L=1, A=1, validlifetime=3600, '
		f'preferredlifetime=1800)')


# Redirects from the host (the default router) to the board: (name, source, target,
# destination, the target link-layer option, what `ip -6 route get` must then show, the
# neighbour entry expected for the target). A redirect not taken leaves the route through
# the host.
OTHER_MAC = "02:00:5e:10:00:99"
ON_LINK = "dev eth0, no gateway"
REDIRECTS = [
	("to another router", "HOST_LL", "fe80::99", "2001:db8:9::1",
		f"ICMPv6NDOptDstLLAddr(lladdr='{OTHER_MAC}')", "via fe80::99 dev eth0",
		f"lladdr {OTHER_MAC} router"),
	("on-link", "HOST_LL", "2001:db8:9::2", "2001:db8:9::2",
		f"ICMPv6NDOptDstLLAddr(lladdr='{OTHER_MAC}')", ON_LINK, f"lladdr {OTHER_MAC} "),
	# An unresolved next hop would lose to the host in the lookup: this one is known.
	("without a link-layer option", "HOST_LL", "fe80::99", "2001:db8:9::3", None,
		"via fe80::99 dev eth0", None),
	("to a global target", "HOST_LL", "2001:db8::99", "2001:db8:9::4",
		f"ICMPv6NDOptDstLLAddr(lladdr='{OTHER_MAC}')", None, None),
	("from a router not on the path", "'fe80::55'", "fe80::99", "2001:db8:9::5",
		f"ICMPv6NDOptDstLLAddr(lladdr='{OTHER_MAC}')", None, None),
	("with a link-layer option too long", "HOST_LL", "fe80::99", "2001:db8:9::6",
		f"ICMPv6NDOptDstLLAddr(lladdr='{OTHER_MAC}', len=2)", None, None),
	("with accept_redirects 0", "HOST_LL", "fe80::99", "2001:db8:9::7",
		f"ICMPv6NDOptDstLLAddr(lladdr='{OTHER_MAC}')", None, None),
]


def redirects(f, r, sh, tap, mac, ll, host_ll):
	for name, src, target, dest, option, route, neigh in REDIRECTS:
		if "accept_redirects" in name:
			sh.run("busybox sysctl -w net.ipv6.conf.eth0.accept_redirects=0")
		# A lookup first: the host's own clone for the destination is what a redirect
		# replaces.
		before, _ = sh.run(f"ip -6 route get {dest}")
		f.check(f"via {host_ll} dev eth0" in before, f"{name}: before it:\n{before}")
		packet = (f"IPv6(src={src}, dst='{ll}', hlim=255)/"
			f"ICMPv6ND_Redirect(tgt='{target}', dst='{dest}')")
		if option:
			packet += "/" + option
		out = r.scapy(f"HOST_LL = '{host_ll}'\nsendp(Ether(src='{HOST_MAC}', dst='{mac}')/"
			f"{packet}, iface='{tap}', verbose=0)\nprint('sent')\n")
		f.check("sent" in out, f"{name}: the script failed: {out}")
		sh.sleep(0.3)
		after, _ = sh.run(f"ip -6 route get {dest}")
		want = route or f"via {host_ll} dev eth0"
		answer = after.split("\n", 1)[-1]	# without the shell's echo of the command
		took = ("via" not in answer and "dev eth0" in answer) if want == ON_LINK else want in answer
		f.check(took, f"{name}: the route for {dest} is not '{want}':\n{after}")
		if route:
			# The redirect's host route: up, dynamic, a clone, a gateway unless on-link.
			flags = "01000011" if route == ON_LINK else "01000013"
			key = ipaddress.IPv6Address(dest).exploded.replace(":", "")
			listing, _ = sh.run("busybox cat /proc/net/ipv6_route")
			lines = [l.split() for l in listing.splitlines() if l.startswith(key + " 80 ")]
			f.check(any(len(l) == 10 and l[8] == flags for l in lines),
				f"{name}: /proc/net/ipv6_route has no {dest}/128 with flags {flags}:\n"
				f"{listing}")
		if neigh:
			table, _ = sh.run(f"ip -6 neigh show {target} dev eth0")
			entry = table.split("\n", 1)[-1]
			router = route != ON_LINK
			f.check(neigh in entry and ("router" in entry) == router,
				f"{name}: the entry of {target} is not '{neigh}' "
				f"({'' if router else 'not '}a router):\n{table}")
		if "accept_redirects" in name:
			sh.run("busybox sysctl -w net.ipv6.conf.eth0.accept_redirects=1")


def main():
	args = rig.peer_args(__doc__)
	rig.require_host_peer("tcpdump", "ping")
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "ipv6_nd") as r:
		tap = r.tap("eth0", v4=None, v6=f"{rig.HOST_V6}/{rig.PREFIX_V6}")
		r.ns(["ip", "-6", "addr", "add", f"{SLAAC_PREFIX}1/64", "dev", tap, "nodad"])
		b = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=True)
		b.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		mac = sh.run("busybox cat /sys/class/net/eth0/address")[0].strip().splitlines()[-1]
		ll, host_ll = link_local(mac), link_local(HOST_MAC)
		if sh.run("busybox test -e /proc/net/if_inet6")[1] != 0:
			rig.skip("this image has no IPv6 addresses over netlink yet (/proc/net/if_inet6)")
		sh.run("ip link set eth0 up")
		# DAD (at most a second of random delay and one of waiting), then the three
		# solicitations 4 s apart, and one board second more.
		sh.sleep(11)

		out = r.ns(["ping", "-6", "-c", "3", "-i", "0.3", "-W", "3", f"{ll}%{tap}"],
			check=False, timeout=60).stdout
		f.check(" 3 received" in out, f"ping -6 {ll}%{tap}:\n{out}")
		host_table = r.ns(["ip", "-6", "neigh", "show", "dev", tap]).stdout
		line = neighbour_line(host_table, ll)
		f.check(f"lladdr {mac}" in line, f"the host's table lacks the board:\n{host_table}")
		board_table, _ = sh.run("ip -6 neigh show dev eth0")
		line = neighbour_line(board_table.split("\n", 1)[-1], host_ll)
		f.check(f"lladdr {HOST_MAC}" in line, f"the board's table lacks the host:\n{board_table}")

		# DAD against an address the host holds: the host defends it.
		r.ns(["ip", "-6", "addr", "add", f"{DUPLICATE}/64", "dev", tap, "nodad"])
		sh.run(f"ip -6 addr add {DUPLICATE}/64 dev eth0")
		sh.sleep(3)
		shown, _ = sh.run("ip -6 addr show dev eth0")
		line = next((l for l in shown.splitlines() if f"inet6 {DUPLICATE}/64" in l), "")
		f.check("tentative" in line and "dadfailed" in line,
			f"the duplicate address is not tentative and dadfailed:\n{shown}")
		answered = r.scapy(f"""
a = srp1(Ether(src="{HOST_MAC}", dst="{mac}")/IPv6(src="{host_ll}", dst="{ll}")/
	ICMPv6ND_NS(tgt="{DUPLICATE}")/ICMPv6NDOptSrcLLAddr(lladdr="{HOST_MAC}"),
	iface="{tap}", timeout=limit(2), verbose=0)
print("answer" if a else "none")
""")
		f.check("none" in answered, f"the board answers for its failed address: {answered}")
		local, _ = sh.run("ip -6 route show table local")
		f.check(DUPLICATE not in local, f"the failed address has a local route:\n{local}")

		# dad_transmits 0: usable at once, nothing probed.
		sh.run("busybox sysctl -w net.ipv6.conf.eth0.dad_transmits=0")
		sh.run(f"ip -6 addr add {NO_DAD}/64 dev eth0")
		sh.sleep(1.5)
		shown, _ = sh.run("ip -6 addr show dev eth0")
		line = next((l for l in shown.splitlines() if f"inet6 {NO_DAD}/64" in l), "")
		f.check(line and "tentative" not in line, f"{NO_DAD} with dad_transmits 0:\n{shown}")
		out = r.ns(["ping", "-6", "-c", "2", "-i", "0.3", "-W", "3", NO_DAD], check=False,
			timeout=60).stdout
		f.check(" 2 received" in out, f"ping -6 {NO_DAD}:\n{out}")
		sh.run("busybox sysctl -w net.ipv6.conf.eth0.dad_transmits=1")

		# Router advertisements: an autonomous /64 and a default route, then lifetime 0.
		r.scapy(f'sendp({router_advertisement(mac, host_ll, 1800)}, iface="{tap}", verbose=0)')
		sh.sleep(2.5)
		address = slaac(SLAAC_PREFIX, mac)
		shown, _ = sh.run("ip -6 addr show dev eth0")
		f.check(f"inet6 {address}/64" in shown, f"no SLAAC address {address}:\n{shown}")
		routes, _ = sh.run("ip -6 route show")
		f.check(re.search(rf"^default via {host_ll} dev eth0", routes, re.M),
			f"no default route through the host:\n{routes}")
		out = r.ns(["ping", "-6", "-c", "2", "-i", "0.3", "-W", "3", address], check=False,
			timeout=60).stdout
		f.check(" 2 received" in out, f"ping -6 {address}:\n{out}")
		r.scapy(f'sendp({router_advertisement(mac, host_ll, 0)}, iface="{tap}", verbose=0)')
		sh.sleep(1)
		routes, _ = sh.run("ip -6 route show")
		f.check("default via" not in routes, f"Router Lifetime 0 left the route:\n{routes}")

		# The host's own probes of the board would count as solicitations in the table.
		for known in (ll, address):
			r.ns(["ip", "-6", "neigh", "replace", known, "lladdr", mac, "nud", "permanent",
				"dev", tap])
		bad_input(f, r, sh, tap, ll, host_ll)
		# The token's advertisement brings the default route back for the redirects.
		token_solicits(f, r, sh, tap, mac, host_ll)
		redirects(f, r, sh, tap, mac, ll, host_ll)

		b.kill()
		log = open(r.path("console.log"), errors="replace").read()
		f.check(f"IPv6: eth0: IPv6 duplicate address {DUPLICATE} detected!" in log,
			"the duplicate message is missing from the console")
		frames = icmp6_frames(rig.read_pcap_stamped(r.path("eth0.pcap")), mac)
		check_dad_and_rs(f, frames, mac, ll)
		target = ipaddress.IPv6Address(NO_DAD).packed
		probes = [x for x in frames if x[5][0] == 135 and x[5][8:24] == target]
		f.check(not probes, f"{len(probes)} solicitations for {NO_DAD} with dad_transmits 0")
		answers = [x for x in frames if x[5][0] == 136 and x[4] == host_ll]
		# Every answer is solicited. One to a multicast solicitation carries the link-layer
		# option and the Override flag; one to a unicast probe of the host's (its entry went
		# stale, which its wall clock decides: a slow run has some) carries neither.
		shapes = [(x[5][4] & 0x60, len(x[5]) > 24, x[6]) for x in answers]
		f.check(shapes and all(shape in ((0x60, True, True), (0x40, False, True))
			for shape in shapes) and (0x60, True, True) in shapes,
			f"the board's advertisements to the host (flags, option, checksum good) were "
			f"{shapes}, not solicited overrides with the option (and solicited ones without "
			f"either for unicast probes)")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
