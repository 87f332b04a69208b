#!/usr/bin/env python3
"""IPv6 routing through the board with the host's own stack on both sides (the rig's router
form, board paced, vemlo-tulip-peer.elf on the FPU profile): peer A 2001:db8:a::1 (and
2001:db8:c::1) on eth0's link, peer B 2001:db8:b::1 on eth1's, each routing through the
board (2001:db8:a::2, 2001:db8:b::2), configured with Debian's ip -6.

Forwarding: with conf/all/forwarding 0 A's pings vanish and Ip6InAddrErrors counts them;
with 1 A pings B and a TCP stream crosses. Refusals (A's scapy): hop limit 1 gets Time
Exceeded code 0, hop limit 2 reaches B with 1; 1400 bytes towards eth1's IPv6 MTU of 1280
get Packet Too Big 1280, and so does a route whose MTU is locked at 1000; a link-local
source gets Destination Unreachable code 2; an unspecified or multicast source is dropped
and counted. Redirects: A's packets that leave by eth0 again draw a burst of redirects,
then one a second, none above 1280 bytes, in the board's capture times.

Policy rules: `ip -6 rule` shows 0 and 32766 after boot; from A's second prefix table 100
sends traffic by eth1 while main sends it back to a gateway on eth0; lower priorities
decide first; prohibit, unreachable and blackhole answer with code 1, code 0 and nothing.

Anycast: with forwarding on each prefix's subnet-router address is in /proc/net/anycast6
(users 1) and answers A's ping; with forwarding off they are gone. A socket's join
(tests/anycast6_join) answers A's ping and is listed while held; the refusals are EPERM,
EINVAL, EADDRNOTAVAIL, ENODEV and ENOENT."""
import argparse
import ipaddress
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from board_errno import EADDRNOTAVAIL, EINVAL, ENODEV, ENOENT, EPERM  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
A, A2, B = "2001:db8:a::1", "2001:db8:c::1", "2001:db8:b::1"
BOARD_A, BOARD_B = "2001:db8:a::2", "2001:db8:b::2"
GATEWAY_A, GATEWAY_MAC = "fe80::3", "02:00:5e:10:00:03"
BEHIND = "2001:db8:d::9"		# main: back to A's link; table 100: out by B's
ANYCAST = "2001:db8:a::99"


def hexaddr(text):
	return ipaddress.IPv6Address(text).packed.hex()


def received(ping_output):
	m = re.search(r"(\d+) received", ping_output)
	return int(m.group(1)) if m else -1


def snmp6(sh):
	out, _ = sh.run("busybox cat /proc/net/snmp6")
	return {m.group(1): int(m.group(2)) for m in re.finditer(r"^(\w+)\s+(\d+)$", out, re.M)}


def peer_setup(a, b):
	for peer, addresses in ((a, (A, A2)), (b, (B,))):
		peer.run(["sysctl", "-q", "-w", "net.ipv6.conf.peer0.disable_ipv6=0"])
		peer.run(["sysctl", "-q", "-w", "net.ipv6.conf.peer0.accept_ra=0"])
		for address in addresses:
			peer.run(["ip", "-6", "addr", "add", f"{address}/64", "dev", "peer0", "nodad"])
		peer.run(["ip", "-6", "route", "add", "default", "via",
			BOARD_A if peer is a else BOARD_B])


def board_setup(f, sh):
	for command in ("/bin/ip link set lo up",
			"busybox sysctl -w net.ipv6.conf.eth0.dad_transmits=0",
			"busybox sysctl -w net.ipv6.conf.eth1.dad_transmits=0",
			"/bin/ip link set eth0 up", "/bin/ip link set eth1 up",
			f"/bin/ip -6 addr add {BOARD_A}/64 dev eth0", f"/bin/ip -6 addr add {BOARD_B}/64 dev eth1",
			f"/bin/ip -6 neigh add {GATEWAY_A} lladdr {GATEWAY_MAC} dev eth0 nud permanent",
			"/bin/ip -6 route add 2001:db8:c::/64 dev eth0",
			f"/bin/ip -6 route add 2001:db8:d::/64 via {GATEWAY_A} dev eth0"):
		out, status = sh.run(command)
		f.check(status == 0, f"{command}: {out}")


def forwarding(sh, on):
	sh.run(f"busybox sysctl -w net.ipv6.conf.all.forwarding={1 if on else 0}")


def check_rules_at_boot(f, sh):
	out, status = sh.run("/bin/ip -6 rule")
	rules = re.findall(r"^(\d+):\s+from all lookup (\w+)", out, re.M)
	f.check(status == 0 and rules == [("0", "local"), ("32766", "main")],
		f"ip -6 rule after boot:\n{out}")


def check_forwarding(f, sh, a, b):
	forwarding(sh, False)
	before = snmp6(sh)
	out = a.run(["ping", "-6", "-c", "2", "-i", "0.3", "-W", "2", B], check=False).stdout
	after = snmp6(sh)
	f.check(received(out) == 0, f"with forwarding 0, A's ping to B: {out}")
	f.check(after["Ip6InAddrErrors"] - before["Ip6InAddrErrors"] >= 2 and
		after["Ip6OutForwDatagrams"] == before["Ip6OutForwDatagrams"],
		f"with forwarding 0, Ip6InAddrErrors {before['Ip6InAddrErrors']} -> "
		f"{after['Ip6InAddrErrors']}, forwarded {after['Ip6OutForwDatagrams']}")
	forwarding(sh, True)
	out = a.run(["ping", "-6", "-c", "3", "-i", "0.3", "-W", "3", B], check=False).stdout
	f.check(received(out) == 3, f"with forwarding 1, A's ping to B: {out}")
	server = subprocess.Popen(["ip", "netns", "exec", b.namespace, rig.SYSTEM_PYTHON, "-c",
		rig.LIMIT_PRELUDE + "import socket\ns = socket.socket(socket.AF_INET6)\n"
		"s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
		"s.bind(('::', 5001)); s.listen(1); s.settimeout(limit(60))\n"
		"print('listening', flush=True)\nc, _ = s.accept(); data = b''\n"
		"while len(data) < 100000:\n\tchunk = c.recv(65536)\n\tif not chunk: break\n"
		"\tdata += chunk\nprint('got', len(data), data == bytes(range(250)) * 400)\n"],
		stdout=subprocess.PIPE, text=True)
	try:
		ready = server.stdout.readline().strip() == "listening"
		a.run([rig.SYSTEM_PYTHON, "-c", rig.LIMIT_PRELUDE +
			"import socket\nc = socket.create_connection(('%s', 5001), timeout=limit(60))\n"
			"c.sendall(bytes(range(250)) * 400); c.close()\n" % B], check=False, timeout=90)
		out, _ = server.communicate(timeout=rig.host_speed.seconds(90))
	finally:
		if server.poll() is None:
			server.kill()
			server.wait()
	f.check(ready and "got 100000 True" in out, f"100 000 bytes of TCP from A to B: {out}")


REFUSALS = """
board = "%(board_mac)s"
ll = "%(a_ll)s"
def echo(src, dst, ident, hlim=64, size=8):
	return Ether(src="%(a_mac)s", dst=board)/IPv6(src=src, dst=dst, hlim=hlim)/ \\
		ICMPv6EchoRequest(id=ident, data=b"x" * size)
rows = [("hop1", echo("%(a)s", "%(b)s", 0x601, hlim=1)),
	("big", echo("%(a)s", "%(b)s", 0x602, size=1400)),
	("locked", echo("%(a)s", "2001:db8:f::1", 0x603, size=1400)),
	("linklocal", echo(ll, "%(b)s", 0x604))]
for name, p in rows:
	a = srp1(p, iface="%(iface)s", timeout=limit(3))
	if a is None or IPv6 not in a:
		print(name, "none")
		continue
	icmp = a[IPv6].payload
	print(name, a[IPv6].src, icmp.type, icmp.code, getattr(icmp, "mtu", 0), len(a[IPv6]))
sendp(echo("%(a)s", "%(b)s", 0x605, hlim=2), iface="%(iface)s")
"""

DROPPED = """
for src, ident in (("::", 0x606), ("ff02::1", 0x607)):
	sendp(Ether(src="%(a_mac)s", dst="%(board_mac)s")/IPv6(src=src, dst="%(b)s")/
		ICMPv6EchoRequest(id=ident), iface="%(iface)s")
"""


def echo_ids(frames, hop_limits=None):
	"""Echo Request identifiers of captured frames (with their hop limits in hop_limits)."""
	ids = []
	for x in frames:
		if len(x) < 62 or x[12:14] != b"\x86\xdd" or x[20] != 58 or x[54] != 128:
			continue
		ident = int.from_bytes(x[58:60], "big")
		ids.append(ident)
		if hop_limits is not None:
			hop_limits[ident] = x[21]
	return ids


def check_refusals(f, sh, a, b, board_mac, a_ll):
	sh.run("busybox sysctl -w net.ipv6.conf.eth1.mtu=1280")
	sh.run("/bin/ip -6 route add 2001:db8:f::/64 via 2001:db8:b::1 dev eth1 mtu lock 1000")
	values = {"board_mac": board_mac, "a_mac": a.mac, "iface": a.iface, "a": A, "b": B,
		"a_ll": a_ll}
	dump = b.tcpdump(["icmp6"], name="b-refusals.pcap")
	before = snmp6(sh)
	answers = a.scapy(REFUSALS % values, timeout=60)
	a.scapy(DROPPED % values, timeout=60)
	# What B should see has come; what it should not would have by half a board second on.
	dump.until(lambda frames: 0x605 in echo_ids(frames))
	sh.sleep(0.5)
	after = snmp6(sh)
	hop_limits = {}
	seen = echo_ids(dump.stop(), hop_limits)
	rows = dict((line.split()[0], line.split()[1:]) for line in answers.splitlines() if line)
	f.check(rows.get("hop1", [])[:3] == [BOARD_A, "3", "0"], f"hop limit 1: {rows.get('hop1')}")
	f.check(rows.get("big", [])[:4] == [BOARD_A, "2", "0", "1280"],
		f"1400 bytes towards IPv6 MTU 1280: {rows.get('big')}")
	f.check(rows.get("locked", [])[:4] == [BOARD_A, "2", "0", "1280"],
		f"1400 bytes by a route locked at MTU 1000: {rows.get('locked')}")
	# Towards a link-local destination the answer comes from the board's link-local address.
	f.check(rows.get("linklocal", [""])[0].startswith("fe80:") and
		rows["linklocal"][1:3] == ["1", "2"], f"a link-local source: {rows.get('linklocal')}")
	f.check(all(int(r[4]) <= 1280 for r in rows.values() if len(r) > 4),
		f"an ICMPv6 error above 1280 bytes: {rows}")
	f.check(hop_limits.get(0x605) == 1, f"hop limit 2 at B: {hop_limits.get(0x605)}")
	refused = [i for i in (0x601, 0x602, 0x604, 0x606, 0x607) if i in seen]
	f.check(not refused, f"B saw refused packets {[hex(i) for i in refused]}")
	delta = {k: after[k] - before[k] for k in ("Ip6InTooBigErrors", "Ip6FragFails",
		"Ip6InHdrErrors", "Ip6InAddrErrors")}
	# Hop limit 1 and the multicast source count as header errors; the link-local and
	# unspecified sources as address errors.
	f.check(delta == {"Ip6InTooBigErrors": 2, "Ip6FragFails": 2, "Ip6InHdrErrors": 2,
		"Ip6InAddrErrors": 2}, f"counters moved by {delta}")


REDIRECT_SENDER = """
import time
p = Ether(src="%(a_mac)s", dst="%(board_mac)s")/IPv6(src="%(a)s", dst="2001:db8:d::77")/ \\
	ICMPv6EchoRequest(id=0x701, data=b"r" * 1400)
for i in range(%(count)d):
	sendp(p, iface="%(iface)s")
	time.sleep(%(gap)s)
"""


def board_redirects(r, start, a_mac):
	"""(board time, length) of the redirects the board sent on eth0 after frame start, and
	the board times of A's echoes towards 2001:db8:d::77."""
	redirects, echoes = [], []
	own = bytes.fromhex(a_mac.replace(":", ""))
	for t, x in rig.read_pcap_stamped(r.path("eth0.pcap"))[start:]:
		if len(x) < 62 or x[12:14] != b"\x86\xdd" or x[20] != 58:
			continue
		if x[6:12] == own and x[54] == 128 and x[38:54] == ipaddress.IPv6Address(
				"2001:db8:d::77").packed:
			echoes.append(t)
		elif x[54] == 137:
			redirects.append((t, len(x) - 14))
	return redirects, echoes


def check_redirects(f, r, sh, a, board_mac):
	start = len(rig.read_pcap_stamped(r.path("eth0.pcap")))
	a.scapy(REDIRECT_SENDER % {"a_mac": a.mac, "board_mac": board_mac, "a": A,
		"iface": a.iface, "count": 40, "gap": 0.1}, timeout=90)
	sh.sleep(0.2)
	redirects, echoes = board_redirects(r, start, a.mac)
	span = echoes[-1] - echoes[0] if len(echoes) > 1 else 0
	# A burst of six tokens, then one a second.
	allowed = 6 + int(span) + 1
	f.check(echoes and 1 <= len(redirects) <= allowed,
		f"{len(redirects)} redirects for {len(echoes)} packets over {span:.2f} board s")
	f.check(all(length <= 1280 for _, length in redirects),
		f"redirect lengths {[length for _, length in redirects]}")
	late = [t for t, _ in redirects if t > echoes[0] + 1.5] if echoes else []
	f.check(len(late) <= int(span) + 1, f"after the burst, redirects at {late}")


RULE_PROBES = """
def echo(src, dst, ident):
	return Ether(src="%(a_mac)s", dst="%(board_mac)s")/IPv6(src=src, dst=dst)/ \\
		ICMPv6EchoRequest(id=ident)
rows = [("c9", echo("%(a2)s", "2001:db8:d::9", 0x801)),
	("a9", echo("%(a)s", "2001:db8:d::9", 0x802)),
	("prohibit", echo("%(a2)s", "2001:db8:d::7", 0x803)),
	("unreachable", echo("%(a2)s", "2001:db8:d::8", 0x804)),
	("blackhole", echo("%(a2)s", "2001:db8:d::6", 0x805)),
	("table_first", echo("%(a2)s", "2001:db8:d::5", 0x806)),
	("prohibit_first", echo("%(a2)s", "2001:db8:d::4", 0x807))]
for name, p in rows:
	a = srp1(p, iface="%(iface)s", timeout=limit(2))
	if a is None or IPv6 not in a or a[IPv6].payload.type == 129:
		print(name, "none")
	else:
		print(name, a[IPv6].src, a[IPv6].payload.type, a[IPv6].payload.code)
"""


def check_rules(f, r, sh, a, b, board_mac):
	for command in ("/bin/ip -6 route add default via 2001:db8:b::1 dev eth1 table 100",
			"/bin/ip -6 rule add from 2001:db8:c::/64 table 100",
			"/bin/ip -6 rule add from 2001:db8:c::/64 to 2001:db8:d::7 prohibit pref 100",
			"/bin/ip -6 rule add to 2001:db8:d::8 unreachable pref 101",
			"/bin/ip -6 rule add to 2001:db8:d::6 blackhole pref 102",
			"/bin/ip -6 rule add to 2001:db8:d::5 table 100 pref 90",
			"/bin/ip -6 rule add to 2001:db8:d::5 prohibit pref 95",
			"/bin/ip -6 rule add to 2001:db8:d::4 prohibit pref 80",
			"/bin/ip -6 rule add to 2001:db8:d::4 table 100 pref 85"):
		out, status = sh.run(command)
		f.check(status == 0, f"{command}: {out}")
	out, _ = sh.run("/bin/ip -6 rule")
	f.check(re.search(r"^16383:\s+from 2001:db8:c::/64 lookup 100", out, re.M) is not None,
		f"the rule without a priority is not at 16383:\n{out}")
	start = len(rig.read_pcap_stamped(r.path("eth0.pcap")))
	dump = b.tcpdump(["icmp6"], name="b-rules.pcap")
	answers = a.scapy(RULE_PROBES % {"a_mac": a.mac, "board_mac": board_mac, "a": A, "a2": A2,
		"iface": a.iface}, timeout=60)
	dump.until(lambda frames: 0x801 in echo_ids(frames))
	sh.sleep(0.3)
	at_b = echo_ids(dump.stop())
	rows = dict((line.split()[0], line.split()[1:]) for line in answers.splitlines() if line)
	gateway = bytes.fromhex(GATEWAY_MAC.replace(":", ""))
	back_on_a = [x for _, x in rig.read_pcap_stamped(r.path("eth0.pcap"))[start:]
		if x[:6] == gateway]
	f.check(0x801 in at_b and 0x802 not in at_b,
		f"from the second prefix by eth1, from the first not: B saw {[hex(i) for i in at_b]}")
	f.check(0x802 in echo_ids(back_on_a), "from the first prefix, no packet to the gateway "
		"on A's link")
	f.check(rows.get("prohibit", [])[1:] == ["1", "1"], f"prohibit: {rows.get('prohibit')}")
	f.check(rows.get("unreachable", [])[1:] == ["1", "0"],
		f"unreachable: {rows.get('unreachable')}")
	f.check(rows.get("blackhole") == ["none"] and 0x805 not in at_b,
		f"blackhole: {rows.get('blackhole')}")
	f.check(0x806 in at_b and rows.get("table_first") == ["none"],
		f"table 100 at 90 before prohibit at 95: {rows.get('table_first')}")
	f.check(rows.get("prohibit_first", [])[1:] == ["1", "1"] and 0x807 not in at_b,
		f"prohibit at 80 before table 100 at 85: {rows.get('prohibit_first')}")


def anycast_lines(sh):
	out, _ = sh.run("busybox cat /proc/net/anycast6")
	return re.findall(r"^(\d+)\s+(\S+)\s+([0-9a-f]{32})\s+(\d+)$", out, re.M), out


def echo_answered(a, board_mac, dst, ident):
	"""Whether an Echo Reply with ident comes back: from any source, as the answer to an
	anycast address comes from a unicast one."""
	out = a.scapy(f"""
import threading, time
got, started = [], threading.Event()
s = AsyncSniffer(iface="{a.iface}", filter="icmp6", prn=got.append, store=False,
	lfilter=lambda p: ICMPv6EchoReply in p and p[ICMPv6EchoReply].id == {ident},
	started_callback=started.set)
s.start()
started.wait(limit(10))
sendp(Ether(src="{a.mac}", dst="{board_mac}")/IPv6(src="{A}", dst="{dst}")/
	ICMPv6EchoRequest(id={ident}), iface="{a.iface}")
deadline = time.monotonic() + limit(5)
while not got and time.monotonic() < deadline:
	time.sleep(0.05)
time.sleep(1)	# a second reply would come at once
s.stop()
print("replies", len(got))
""")
	return "replies 1" in out


def check_anycast(f, sh, a, board_mac):
	forwarding(sh, True)
	lines, out = anycast_lines(sh)
	subnets = sorted((name, address, users) for _, name, address, users in lines)
	# The link-local prefix has its subnet-router address too.
	f.check(subnets == [("eth0", hexaddr("2001:db8:a::"), "1"), ("eth0", hexaddr("fe80::"), "1"),
		("eth1", hexaddr("2001:db8:b::"), "1"), ("eth1", hexaddr("fe80::"), "1")] and
		all(len(line) == 4 + 1 + 15 + 1 + 32 + 1 + 5 for line in out.splitlines()
			if re.match(r"^\d+ ", line)),
		f"/proc/net/anycast6 with forwarding on:\n{out}")
	f.check(echo_answered(a, board_mac, "2001:db8:a::", 0x901),
		"the subnet-router anycast address did not answer A's ping")
	forwarding(sh, False)
	lines, out = anycast_lines(sh)
	f.check(lines == [], f"/proc/net/anycast6 with forwarding off:\n{out}")

	out, _ = sh.run(f"tests/anycast6_join errors {hexaddr(ANYCAST)} "
		f"{hexaddr('2001:db8:99::1')} {hexaddr(BOARD_A)}")
	rows = dict(re.findall(r"^row (\w+) (-?\d+)$", out, re.M))
	want = {"unprivileged": -EPERM, "multicast": -EINVAL, "local": -EINVAL,
		"offlink": -EADDRNOTAVAIL, "nodevice": -ENODEV, "short": -EINVAL,
		"notjoined": -ENOENT, "join": 0, "leave": 0, "again": -ENOENT}
	got = {k: int(v) for k, v in rows.items()}
	f.check(got == want, f"the join refusals: {got}, not {want}")

	# In the background, so that the shell reads the list while the join is held; the
	# shell gives a background job /dev/null as its input.
	sh.run("[ -e /dev/null ] || busybox mknod /dev/null c 1 3")
	sh.run(f"tests/anycast6_join hold {hexaddr(ANYCAST)} 0 20000 & true")
	joined = sh.until(lambda now, out: hexaddr(ANYCAST) in out,
		"busybox cat /proc/net/anycast6")[0]
	lines, out = anycast_lines(sh)
	f.check([(n, ad, u) for _, n, ad, u in lines] == [("eth0", hexaddr(ANYCAST), "1")],
		f"/proc/net/anycast6 with the socket's join:\n{out}")
	f.check(echo_answered(a, board_mac, ANYCAST, 0x902),
		"the socket's anycast address did not answer A's ping")
	# The program leaves after its 20 s; the entry goes with the leave.
	left = sh.until(lambda now, out: hexaddr(ANYCAST) not in out,
		"busybox cat /proc/net/anycast6")[0]
	sh.sleep(0.5)
	f.check(left - joined > 5 and "left 0" in sh.board.text,
		f"the join was held from {joined} to {left} board s")


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = parser.parse_args()
	rig.require_host_peer("tcpdump", "ping")
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "ipv6_forward") as r:
		a, b = r.router()
		peer_setup(a, b)
		board = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=True)
		board.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(board, TIMEOUT)
		check_rules_at_boot(f, sh)
		board_setup(f, sh)
		board_mac = re.search(r"([0-9a-f]{2}(:[0-9a-f]{2}){5})",
			sh.run("cat /sys/class/net/eth0/address")[0]).group(1)
		a_ll = re.search(r"inet6 (fe80::[0-9a-f:]+)/64",
			a.run(["ip", "-6", "addr", "show", "dev", "peer0"]).stdout).group(1)
		sh.sleep(1)
		check_forwarding(f, sh, a, b)
		check_refusals(f, sh, a, b, board_mac, a_ll)
		check_redirects(f, r, sh, a, board_mac)
		check_rules(f, r, sh, a, b, board_mac)
		check_anycast(f, sh, a, board_mac)
		board.kill()
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
