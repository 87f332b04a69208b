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


def icmp_of(frame):
	"""(source, destination, ICMP type, code, id) of an IPv4 ICMP frame, else None."""
	if len(frame) < 42 or frame[12:14] != b"\x08\x00" or frame[23] != 1:
		return None
	ihl = (frame[14] & 15) * 4
	icmp = frame[14 + ihl:]
	return (frame[26:30], frame[30:34], icmp[0], icmp[1], struct.unpack("!H", icmp[4:6])[0])


def check_limits(f, stamped):
	"""The burst's answers in the board's capture: 6 Protocol Unreachable answers to 20,
	one more for each board second the burst lasted, at most; all 20 echo replies; no error
	about the two broadcasts."""
	board = bytes(map(int, rig.BOARD_V4.split(".")))
	proto_253 = [(t, x) for t, x in stamped if len(x) >= 34 and x[12:14] == b"\x08\x00" and
		x[23] == 253 and x[26:30] != board]
	burst = [t for t, x in proto_253 if x[30:34] == board and x[0:6] != b"\xff" * 6]
	broadcasts = [t for t, x in proto_253 if t not in burst]
	f.check(len(burst) == 20 and len(broadcasts) == 2, f"the board's capture holds "
		f"{len(burst)} of the 20 packets and {len(broadcasts)} of the 2 broadcasts")
	if len(burst) != 20 or len(broadcasts) != 2:
		return
	answers = [(t, icmp_of(x)) for t, x in stamped if icmp_of(x) and icmp_of(x)[0] == board]
	unreach = [t for t, a in answers if a[2:4] == (3, 2) and burst[0] <= t < broadcasts[0]]
	most = 6 + 1 + int(burst[-1] - burst[0])
	f.check(6 <= len(unreach) <= most, f"{len(unreach)} Protocol Unreachable answers to 20 "
		f"in {burst[-1] - burst[0]:.3f} s of the board's, not 6 to {most}")
	echo = [t for t, a in answers if a[2] == 0 and a[4] == 9]
	f.check(len(echo) == 20, f"{len(echo)} echo replies to 20 requests")
	late = [t for t, a in answers if a[2] == 3 and t >= broadcasts[0]]
	f.check(not late, f"{len(late)} errors about broadcasts")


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
a = sr1(IP(dst="{rig.BOARD_V4}")/ICMP(type=13, id=7, seq=1, ts_ori=1234), timeout=limit(3))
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

		# The limits: errors by the peer's bucket, echo replies never. The answers are
		# counted in the board's capture at the end, against its own time stamps; the
		# bucket refills for a board second and a half first, and for more than one
		# before the broadcasts, so that none of their errors is held back by it.
		sh.sleep(1.5)
		ether = f'Ether(src="{HOST_MAC}", dst=getmacbyip("{rig.BOARD_V4}"))'
		burst = r.scapy(f"""
sendp([{ether}/IP(dst="{rig.BOARD_V4}", proto=253)/Raw(b"x"*8) for i in range(20)],
	iface="{tap}", inter=0.005)
sendp([{ether}/IP(dst="{rig.BOARD_V4}")/ICMP(id=9, seq=i) for i in range(20)],
	iface="{tap}", inter=0.005)
print("sent")
""", timeout=60)
		f.check("sent" in burst, f"the burst script failed: {burst}")
		sh.sleep(1.2)
		burst = r.scapy(f"""
sendp([{ether}/IP(dst="192.0.2.255", proto=253)/Raw(b"x"*8),
	Ether(src="{HOST_MAC}", dst="ff:ff:ff:ff:ff:ff")/IP(dst="{rig.BOARD_V4}", proto=253)/
	Raw(b"x"*8)], iface="{tap}", inter=0.005)
print("sent")
""", timeout=60)
		f.check("sent" in burst, f"the broadcast script failed: {burst}")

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
		check_limits(f, rig.read_pcap_stamped(r.path("eth0.pcap")))
		ttls = reply_ttls(r.pcap_frames("eth0"))
		f.check(ttls and all(t == 64 for t in ttls), f"echo reply TTLs in the capture: {ttls}")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
