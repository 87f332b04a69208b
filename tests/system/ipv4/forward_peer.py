#!/usr/bin/env python3
"""Forwarding through the board with the host's own stack on both sides (the rig's router
form, board paced, vemlo-tulip-peer.elf on the FPU profile): peer A 192.0.2.1 on eth0's
link, peer B 198.51.100.1 on eth1's, each routing through the board, which turns on
net.ipv4.ip_forward with busybox sysctl and gives eth1 an MTU of 1280.

A pings B and traceroute from A lists the board, then B. From A's scapy: TTL 1 gets Time
Exceeded and does not reach B; a DF echo larger than eth1's MTU gets Fragmentation Needed
carrying 1280 and does not reach B, while the same without DF reaches B in fragments that
B's stack reassembles and answers; B's capture shows the TTL one less and a checksum that
verifies and equals the incremental update of A's. A flow already forwarded stops at once
when eth0's rp_filter or forwarding turns against it and goes on when turned back. Once B
reports an MTU of 600 towards itself, a 928-byte DF echo passes, and gets Fragmentation
Needed with 600 only under ip_forward_use_pmtu. A strict source route through the
board reaches B with the board's address recorded; one whose next hop lies behind a
gateway gets Source Route Failed. Redirects: A sending through the board to a gateway on
A's own link gets one at once, then fewer and further apart until redirect_number, a fresh
one after redirect_silence of quiet, and none with send_redirects 0."""
import argparse
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
A, B = rig.HOST_V4, rig.PEER_B_V4
BOARD_A, BOARD_B = rig.BOARD_V4, rig.BOARD_B_V4
# Behind a gateway on A's own link (redirect cases), and behind B (source route failure).
ON_A_GATEWAY, BEHIND_A = "192.0.2.3", "203.0.113.9"
BEHIND_B = "203.0.113.137"


def received(ping_output):
	m = re.search(r"(\d+) received", ping_output)
	return int(m.group(1)) if m else -1


def ipv4_headers(frames, src, dst, protocol=None):
	"""(header bytes, whole IPv4 packet) of captured Ethernet frames from src to dst."""
	want = bytes(int(x) for x in src.split(".")) + bytes(int(x) for x in dst.split("."))
	found = []
	for x in frames:
		if len(x) < 34 or x[12:14] != b"\x08\x00" or x[26:34] != want:
			continue
		if protocol is not None and x[23] != protocol:
			continue
		ihl = (x[14] & 15) * 4
		found.append((x[14:14 + ihl], x[14:]))
	return found


def header_sum(header):
	total = sum(struct.unpack(f"!{len(header) // 2}H", header))
	while total >> 16:
		total = (total & 0xffff) + (total >> 16)
	return total


def incremental_ttl_checksum(check):
	"""The checksum of a header after TTL - 1: 0x0100 added with the carry wrapped."""
	total = check + 0x0100
	return (total & 0xffff) + (total >> 16)


def board_setup(f, sh):
	for command in ("ip link set lo up", "ip link set eth0 up", "ip link set eth1 up",
			f"ip addr add {BOARD_A}/24 dev eth0", f"ip addr add {BOARD_B}/24 dev eth1",
			"ip link set eth1 mtu 1280",
			f"ip route add 203.0.113.0/25 via {ON_A_GATEWAY} dev eth0",
			f"ip route add 203.0.113.128/25 via {B} dev eth1",
			# Resolved, so no failed resolution answers A with Host Unreachable: those
			# share the peer's rate tokens with redirects.
			f"/bin/ip neigh add {ON_A_GATEWAY} lladdr 02:00:5e:10:00:03 dev eth0 nud permanent",
			"busybox sysctl -w net.ipv4.ip_forward=1"):
		out, status = sh.run(command)
		f.check(status == 0, f"{command}: {out}")


def check_paths(f, r, a, b):
	out = a.run(["ping", "-c", "3", "-i", "0.3", "-W", "3", B], check=False).stdout
	f.check(received(out) == 3, f"A's ping to B: {received(out)} of 3 answered\n{out}")
	out = a.run(["traceroute", "-n", "-q", "1", "-w", "3", "-m", "4", B], check=False,
		timeout=60).stdout
	hops = re.findall(r"^\s*(\d+)\s+(\S+)", out, re.M)
	f.check(hops[:2] == [("1", BOARD_A), ("2", B)], f"traceroute from A:\n{out}")


def check_refusals(f, a, b, board_mac):
	"""TTL 1, DF above eth1's MTU and a strict route behind a gateway: the ICMP answer, and
	nothing at B. Without DF, B reassembles the fragments and answers."""
	dump = b.tcpdump(["icmp"], name="b-refusals.pcap")
	answers = a.scapy(f"""
rows = [("ttl1", IP(dst="{B}", ttl=1)/ICMP(id=11, seq=1)),
	("df", IP(dst="{B}", flags="DF")/ICMP(id=12, seq=1)/Raw(b"d"*1400)),
	("ssrr", IP(dst="{BOARD_A}", options=[IPOption_SSRR(routers=["{BEHIND_B}"])])/
		ICMP(id=13, seq=1)),
	("nodf", IP(dst="{B}")/ICMP(id=14, seq=1)/Raw(b"n"*1400))]
for name, p in rows:
	a = sr1(p, timeout=limit(3))
	if a is None or ICMP not in a:
		print(name, "none")
	else:
		print(name, a[IP].src, a[ICMP].type, a[ICMP].code, a[ICMP].nexthopmtu, len(a[IP]))
""", timeout=60)
	seen = dump.stop()
	rows = dict((line.split()[0], line.split()[1:]) for line in answers.splitlines() if line)
	f.check(rows.get("ttl1", [])[:3] == [BOARD_A, "11", "0"], f"TTL 1: {rows.get('ttl1')}")
	f.check(rows.get("df", [])[:4] == [BOARD_A, "3", "4", "1280"],
		f"DF above eth1's MTU: {rows.get('df')}")
	f.check(rows.get("ssrr", [])[:3] == [BOARD_A, "3", "5"],
		f"strict route behind a gateway: {rows.get('ssrr')}")
	f.check(rows.get("nodf", [])[:3] == [B, "0", "0"] and rows["nodf"][4] == "1428",
		f"without DF, B's answer: {rows.get('nodf')}")
	packets = [p for _, p in ipv4_headers(seen, A, B, 1)]
	ids = [echo_id(p) for p in packets if not fragment_field(p) & 0x1fff]
	f.check(11 not in ids and 12 not in ids, f"B saw refused packets (echo ids {ids})")
	fragments = [p for p in packets if fragment_field(p) & 0x3fff]
	f.check(len(fragments) >= 2 and all(len(p) <= 1280 for p in fragments),
		f"B got {[len(p) for p in fragments]} as fragments of the 1428-byte echo")


def fragment_field(packet):
	return struct.unpack("!H", packet[6:8])[0]


def echo_id(packet):
	ihl = (packet[0] & 15) * 4
	return struct.unpack("!H", packet[ihl + 4:ihl + 6])[0]


def check_forward_pmtu(f, sh, a, b, board_mac_b):
	"""A path MTU the board learned towards B counts for forwarding only with
	ip_forward_use_pmtu."""
	b.scapy(f"""
sendp(Ether(src="{b.mac}", dst="{board_mac_b}")/IP(src="{B}", dst="{BOARD_B}")/
	ICMP(type=3, code=4, nexthopmtu=600)/IP(src="{BOARD_B}", dst="{B}")/ICMP(type=0, id=5),
	iface="{b.iface}")
""")
	probe = f"""
a = sr1(IP(dst="{B}", flags="DF")/ICMP(id=51, seq=1)/Raw(b"p"*900), timeout=limit(3))
print("answer", a[IP].src, a[ICMP].type, a[ICMP].nexthopmtu if a[ICMP].type == 3 else 0
	) if a and ICMP in a else print("answer none")
"""
	results = {}
	for use in (0, 1):
		sh.run(f"busybox sysctl -w net.ipv4.ip_forward_use_pmtu={use}")
		m = re.search(r"answer (.*)", a.scapy(probe))
		results[use] = m.group(1).split() if m else None
	sh.run("busybox sysctl -w net.ipv4.ip_forward_use_pmtu=0")
	f.check(results[0] == [B, "0", "0"] and results[1] == [BOARD_A, "3", "600"],
		f"a 928-byte DF echo after B reported MTU 600, by ip_forward_use_pmtu: {results}")


def check_header_update(f, a, b):
	"""The TTL goes down by one and the checksum by the incremental update."""
	dump_a = a.tcpdump(["icmp"], name="a-ttl.pcap")
	dump_b = b.tcpdump(["icmp"], name="b-ttl.pcap")
	a.scapy(f'send(IP(dst="{B}", ttl=9, tos=0x10, id=0x7777)/ICMP(id=21, seq=1))')
	b.run(["sleep", "1"])
	sent = [h for h, _ in ipv4_headers(dump_a.stop(), A, B, 1) if h[4:6] == b"\x77\x77"]
	got = [h for h, _ in ipv4_headers(dump_b.stop(), A, B, 1) if h[4:6] == b"\x77\x77"]
	f.check(len(sent) == 1 and len(got) == 1, f"the marked echo: sent {len(sent)}, B got "
		f"{len(got)}")
	if len(sent) == 1 and len(got) == 1:
		before, after = sent[0], got[0]
		f.check(before[8] == 9 and after[8] == 8, f"TTL {before[8]} -> {after[8]}, not 9 -> 8")
		f.check(header_sum(after) == 0xffff, f"the forwarded header's checksum does not verify: "
			f"{after.hex()}")
		check_before = struct.unpack("!H", before[10:12])[0]
		check_after = struct.unpack("!H", after[10:12])[0]
		f.check(check_after == incremental_ttl_checksum(check_before),
			f"checksum {check_before:#06x} -> {check_after:#06x}, not the incremental update")


def check_settings_take_hold(f, sh, a, b):
	"""A flow already forwarded stops at once when the receiving device's setting turns
	against it, and goes on when it is turned back: strict reverse-path filtering for a
	source whose way back leaves by eth1, then forwarding itself. The probes are echo
	replies, which B does not answer."""
	dump = b.tcpdump(["icmp"], name="b-settings.pcap")
	rows = (("rp_filter", 0, 61), ("rp_filter", 1, 62), ("rp_filter", 0, 63),
		("forwarding", 0, 64), ("forwarding", 1, 65))
	for name, value, echo in rows:
		out, status = sh.run(f"busybox sysctl -w net.ipv4.conf.eth0.{name}={value}")
		f.check(status == 0, f"{name} {value}: {out}")
		a.scapy(f'send([IP(src="{BEHIND_B}", dst="{B}")/ICMP(type=0, id={echo}, seq=i) '
			'for i in range(3)])')
		sh.sleep(0.5)
	b.run(["sleep", "1"])
	ids = [echo_id(p) for _, p in ipv4_headers(dump.stop(), BEHIND_B, B, 1)]
	f.check([ids.count(echo) for _, _, echo in rows] == [3, 0, 3, 0, 3],
		f"echoes at B by setting (rp_filter 0, 1, 0, forwarding 0, 1): {ids}")


def check_source_route(f, a, b):
	dump = b.tcpdump(["icmp"], name="b-ssrr.pcap")
	a.scapy(f'send(IP(dst="{BOARD_A}", options=[IPOption_SSRR(routers=["{B}"])])/'
		'ICMP(id=31, seq=1))')
	b.run(["sleep", "1"])
	got = ipv4_headers(dump.stop(), A, B, 1)
	f.check(len(got) == 1, f"the strict source-routed echo reached B {len(got)} times")
	if got:
		header = got[0][0]
		# The option (type 137) now records the board's address on eth1 at the pointer.
		option = header[20:]
		f.check(len(option) >= 7 and option[0] == 137 and option[2] == 8 and
			option[3:7] == bytes(int(x) for x in BOARD_B.split(".")),
			f"the strict route option at B: {option.hex()}")


REDIRECT_SENDER = """
import sys, time
print("ready", flush=True)
for line in sys.stdin:
	if int(line) == 0:
		break
	for i in range(int(line)):
		sendp(Ether(src="%(mac)s", dst="%(board_mac)s")/IP(src="%(a)s", dst="%(behind)s")/
			ICMP(id=41, seq=i), iface="%(iface)s")
		time.sleep(%(interval)s)
	print("sent", flush=True)
"""


def redirect_frames(stamped, a_mac):
	"""(board time, is a redirect) of A's echoes towards the gateway as the board took them
	and of the board's redirects to A, in its capture."""
	out = []
	for t, x in stamped:
		if len(x) < 42 or x[12:14] != b"\x08\x00" or x[23] != 1:
			continue
		icmp = x[14 + (x[14] & 15) * 4:]
		if x[6:12] == a_mac and icmp[0] == 8 and icmp[4:6] == b"\x00\x29":
			out.append((t, False))
		elif x[26:30] == bytes(map(int, BOARD_A.split("."))) and icmp[0] == 5:
			out.append((t, True))
	return out


def redirect_times(r, sh, a, board_mac, batch, span=0.0, interval=0.02):
	"""Sends echoes from A through the board towards the gateway on A's link, interval
	seconds apart, in batches of batch, until they span span seconds of the board's time
	in its capture; returns the times of the redirects there, in board seconds from the
	board's taking the first echo."""
	capture = r.path("eth0.pcap")
	before = len(rig.read_pcap_stamped(capture))
	a_mac = bytes.fromhex(a.mac.replace(":", ""))
	script = REDIRECT_SENDER % {"mac": a.mac, "board_mac": board_mac, "a": A,
		"behind": BEHIND_A, "iface": a.iface, "interval": interval}
	sender = subprocess.Popen(["ip", "netns", "exec", a.namespace, rig.SYSTEM_PYTHON, "-c",
		rig.SCAPY_PRELUDE + script], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
	try:
		if sender.stdout.readline().strip() != "ready":
			return None
		for _ in range(200):
			sender.stdin.write(f"{batch}\n")
			sender.stdin.flush()
			if sender.stdout.readline().strip() != "sent":
				return None
			echoes = [t for t, redirect in redirect_frames(
				rig.read_pcap_stamped(capture)[before:], a_mac) if not redirect]
			if echoes and echoes[-1] - echoes[0] >= span:
				break
		sender.stdin.write("0\n")
		sender.stdin.flush()
		sender.wait(rig.host_speed.seconds(30))
	finally:
		if sender.poll() is None:
			sender.kill()
			sender.wait()
	# The last echo's redirect leaves as the board takes it: some board time for that.
	sh.sleep(0.1)
	frames = redirect_frames(rig.read_pcap_stamped(capture)[before:], a_mac)
	first = next((t for t, redirect in frames if not redirect), None)
	return [t - first for t, redirect in frames if redirect] if first is not None else None


def check_redirects(f, r, sh, a, board_mac):
	# 50 ms apart at first, then 100 and 200 ms; three at most; a fresh start after 0.5 s.
	for name, value in (("redirect_load", 5), ("redirect_number", 3), ("redirect_silence", 50)):
		sh.run(f"busybox sysctl -w net.ipv4.route.{name}={value}")
	times = redirect_times(r, sh, a, board_mac, 10, span=1.2)
	f.check(times is not None and len(times) == 3,
		f"redirects to 1.2 s of packets 20 ms apart: {times}")
	if times and len(times) == 3:
		first, second = times[1] - times[0], times[2] - times[1]
		f.check(times[0] < 0.3 and 0.04 < first < second,
			f"the redirects came at {times}: not at once, then further apart")
	# Four times the silence in the board's time.
	sh.sleep(2)
	times = redirect_times(r, sh, a, board_mac, 1)
	f.check(times is not None and len(times) == 1, f"after a quiet pause: {times}")
	sh.run("busybox sysctl -w net.ipv4.conf.all.send_redirects=0")
	sh.run("busybox sysctl -w net.ipv4.conf.eth0.send_redirects=0")
	sh.sleep(1)
	times = redirect_times(r, sh, a, board_mac, 5)
	f.check(times == [], f"redirects with send_redirects 0: {times}")


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = parser.parse_args()
	rig.require_host_peer("tcpdump", "ping", "traceroute")
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "ipv4_forward") as r:
		a, b = r.router()
		board = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=True)
		board.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(board, TIMEOUT)
		board_setup(f, sh)
		# The board in the source route's way must accept source routes, and so must B.
		for conf in ("all", "eth0"):
			sh.run(f"busybox sysctl -w net.ipv4.conf.{conf}.accept_source_route=1")
		board_mac, board_mac_b = (re.search(r"([0-9a-f]{2}(:[0-9a-f]{2}){5})",
			sh.run(f"cat /sys/class/net/{port}/address")[0]).group(1)
			for port in ("eth0", "eth1"))

		check_paths(f, r, a, b)
		check_refusals(f, a, b, board_mac)
		check_forward_pmtu(f, sh, a, b, board_mac_b)
		check_header_update(f, a, b)
		check_settings_take_hold(f, sh, a, b)
		check_source_route(f, a, b)
		check_redirects(f, r, sh, a, board_mac)
		board.kill()
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
