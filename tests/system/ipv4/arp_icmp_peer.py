#!/usr/bin/env python3
"""ARP and ICMP with the host's own stack as the peer: the board (FPU profile, paced, with
Debian's ip and busybox) gets 192.0.2.2/24 on eth0 and the host at 192.0.2.1 pings it.

Ping table: sizes 0, 56 and 1472 are answered; record route (ping -R) and the timestamp
option (ping -T tsonly) come back filled; an ICMP Timestamp request is answered; nothing
answers with icmp_echo_ignore_all 1, nor a broadcast echo until icmp_echo_ignore_broadcasts
is 0; every reply in the board's capture carries TTL 64. ARP: the host's arping and the
board's busybox arping (in duplicate-address and in ordinary mode) resolve, and
/proc/net/arp lists the host after each. Limits: a burst of 20 packets of protocol 253
draws Protocol Unreachable answers by the per-peer bucket (6, with one more at most as a
second passes), while 20 echo requests all get replies; a protocol-253 packet to the subnet
broadcast, or in a link broadcast, gets none."""
import argparse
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
ARP_HEADER = "IP address       HW type     Flags       HW address            Mask     Device"


def received(ping_output):
	m = re.search(r"(\d+) received", ping_output)
	return int(m.group(1)) if m else -1


def arp_line_for(table, address):
	for line in table.splitlines():
		if line.startswith(address + " "):
			return line
	return None


def check_arp_table(f, sh, when):
	table, _ = sh.run("busybox cat /proc/net/arp")
	f.check(ARP_HEADER in table, f"{when}: /proc/net/arp has no header line:\n{table}")
	line = arp_line_for(table, rig.HOST_V4)
	f.check(line is not None and HOST_MAC in line and " 0x1 " in line and line.endswith("eth0"),
		f"{when}: /proc/net/arp does not list the host on eth0:\n{table}")


def reply_ttls(frames):
	"""The TTLs of the ICMP echo replies the board sent (IPv4 over Ethernet)."""
	ttls = []
	for x in frames:
		if len(x) >= 34 and x[12:14] == b"\x08\x00" and x[23] == 1:
			ihl = (x[14] & 15) * 4
			if len(x) > 14 + ihl and x[14 + ihl] == 0:
				ttls.append(x[22])
	return ttls


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = parser.parse_args()
	rig.require_host_peer("tcpdump", "ping", "arping")
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "ipv4_arp_icmp") as r:
		tap = r.tap("eth0")
		b = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=True)
		b.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		if sh.run("busybox test -e /proc/net/arp")[1] != 0:
			rig.skip("this image has no IPv4 yet (no /proc/net/arp)")
		out, status = sh.run(f"ip addr add {rig.BOARD_V4}/24 dev eth0 && ip link set eth0 up")
		f.check(status == 0, f"ip addr add failed:\n{out}")

		# The host's arping resolves the board; the board learned the host from the request.
		out = r.ns(["arping", "-c", "2", "-w", "10", "-I", tap, rig.BOARD_V4], check=False).stdout
		f.check(re.search(r"Received [12] response", out) is not None,
			f"the host's arping got no answer:\n{out}")
		check_arp_table(f, sh, "after the host's arping")

		for size in (0, 56, 1472):
			out = r.ns(["ping", "-c", "3", "-i", "0.3", "-W", "3", "-s", str(size),
				rig.BOARD_V4], check=False).stdout
			f.check(received(out) == 3, f"ping -s {size}: {received(out)} of 3 answered\n{out}")
		out = r.ns(["ping", "-c", "1", "-W", "3", "-R", rig.BOARD_V4], check=False).stdout
		f.check(received(out) == 1 and "RR:" in out and rig.BOARD_V4 in out.split("RR:")[-1],
			f"ping -R: the reply does not record the board:\n{out}")
		out = r.ns(["ping", "-c", "1", "-W", "3", "-T", "tsonly", rig.BOARD_V4],
			check=False).stdout
		f.check(received(out) == 1 and "TS:" in out, f"ping -T tsonly:\n{out}")
		stamp = r.scapy(f"""
a = sr1(IP(dst="{rig.BOARD_V4}")/ICMP(type=13, id=7, seq=1, ts_ori=1234), timeout=3)
print("reply", a[ICMP].type, a[ICMP].id, a[ICMP].ts_ori if a else -1) if a else print("none")
""")
		f.check("reply 14 7 1234" in stamp, f"the Timestamp request was not answered: {stamp}")

		sh.run("busybox sysctl -w net.ipv4.icmp_echo_ignore_all=1")
		out = r.ns(["ping", "-c", "2", "-i", "0.3", "-W", "2", rig.BOARD_V4], check=False).stdout
		f.check(received(out) == 0, f"icmp_echo_ignore_all=1 still answers:\n{out}")
		sh.run("busybox sysctl -w net.ipv4.icmp_echo_ignore_all=0")

		bcast = "192.0.2.255"
		out = r.ns(["ping", "-b", "-c", "2", "-i", "0.3", "-W", "2", bcast], check=False).stdout
		f.check(received(out) == 0, f"a broadcast echo was answered by default:\n{out}")
		sh.run("busybox sysctl -w net.ipv4.icmp_echo_ignore_broadcasts=0")
		out = r.ns(["ping", "-b", "-c", "2", "-i", "0.3", "-W", "2", bcast], check=False).stdout
		f.check(received(out) >= 1, f"icmp_echo_ignore_broadcasts=0 does not answer:\n{out}")
		sh.run("busybox sysctl -w net.ipv4.icmp_echo_ignore_broadcasts=1")

		# The limits: errors by the peer's bucket, echo replies never.
		burst = r.scapy(f"""
import time
time.sleep(1.5)
m = "{HOST_MAC}"
def count(pkts, match):
	got = []
	t = AsyncSniffer(iface="{tap}", lfilter=lambda p: IP in p and p[IP].src == "{rig.BOARD_V4}"
		and match(p))
	t.start(); time.sleep(0.3)
	sendp(pkts, iface="{tap}", inter=0.005)
	time.sleep(1.5)
	return len(t.stop())
ether = Ether(src=m, dst=getmacbyip("{rig.BOARD_V4}"))
unreach = count([ether/IP(dst="{rig.BOARD_V4}", proto=253)/Raw(b"x"*8) for i in range(20)],
	lambda p: ICMP in p and p[ICMP].type == 3 and p[ICMP].code == 2)
echo = count([ether/IP(dst="{rig.BOARD_V4}")/ICMP(id=9, seq=i) for i in range(20)],
	lambda p: ICMP in p and p[ICMP].type == 0)
time.sleep(1.2)
bc = count([ether/IP(dst="192.0.2.255", proto=253)/Raw(b"x"*8),
	Ether(src=m, dst="ff:ff:ff:ff:ff:ff")/IP(dst="{rig.BOARD_V4}", proto=253)/Raw(b"x"*8)],
	lambda p: ICMP in p and p[ICMP].type == 3)
print("counts", unreach, echo, bc)
""", timeout=60)
		m = re.search(r"counts (\d+) (\d+) (\d+)", burst)
		f.check(m is not None, f"the burst script failed: {burst}")
		if m:
			unreach, echo, bc = map(int, m.groups())
			f.check(6 <= unreach <= 7, f"{unreach} Protocol Unreachable answers to 20, not 6")
			f.check(echo == 20, f"{echo} echo replies to 20 requests")
			f.check(bc == 0, f"{bc} errors about broadcasts")

		# The board's busybox arping resolves the host too, in its duplicate-address mode and
		# in its ordinary one, which finds its source address through a connected UDP socket.
		for mode in ("-D ", ""):
			sh.run("ip neigh flush dev eth0")
			out, _ = sh.run(f"busybox arping {mode}-c 2 -w 5 -I eth0 {rig.HOST_V4}")
			f.check(re.search(r"Received [12] (repl|resp)", out) is not None,
				f"the board's arping {mode}got no answer:\n{out}")
		out = r.ns(["ping", "-c", "1", "-W", "3", rig.BOARD_V4], check=False).stdout
		check_arp_table(f, sh, "after the board's arping")

		b.kill()
		ttls = reply_ttls(r.pcap_frames("eth0"))
		f.check(ttls and all(t == 64 for t in ttls), f"echo reply TTLs in the capture: {ttls}")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
