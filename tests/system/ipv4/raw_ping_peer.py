#!/usr/bin/env python3
"""Raw and ping sockets with the host's own stack as the peer: the board (FPU profile, paced,
with Debian's ip and busybox) gets 192.0.2.2/24 on eth0, the host is 192.0.2.1.

Busybox ping on the board gets the host's replies. The board's raw_tool sends two
header-including packets of protocol 253 with source, identification, total length and
checksum left 0: the host's capture shows the board's source, the length, a header checksum
that verifies and a fresh identification, and identification 0 on the one with DF. A raw
ICMP socket whose filter blocks type 8 sees the host's Timestamp request and a type-40
message but not its Echo Request. A ping socket is refused while ping_group_range is at its
default and, once busybox sysctl sets it to "0 0", gets the host's Echo Reply with the
kernel's identifier and the user's sequence number. Behind a pfifo queue of no packets a flood
of header-including sends all count as sent without IP_RECVERR (the queue shows drops),
while with IP_RECVERR some report ENOBUFS."""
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


def header_sum_ok(header):
	total = sum(struct.unpack("!%dH" % (len(header) // 2), header))
	while total >> 16:
		total = (total & 0xffff) + (total >> 16)
	return total == 0xffff


def protocol_253_packets(frames):
	"""The IPv4 headers (20 bytes) and lengths of protocol-253 packets from the board."""
	found = []
	for x in frames:
		if len(x) >= 34 and x[12:14] == b"\x08\x00" and x[23] == 253:
			found.append(x[14:34])
	return found


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = parser.parse_args()
	rig.require_host_peer("tcpdump", "ping")
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "ipv4_raw_ping") as r:
		tap = r.tap("eth0")
		b = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=True)
		b.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		if sh.run("busybox test -e /proc/net/raw")[1] != 0:
			rig.skip("this image has no raw sockets yet (no /proc/net/raw)")
		out, status = sh.run(f"ip addr add {rig.BOARD_V4}/24 dev eth0 && ip link set eth0 up")
		f.check(status == 0, f"ip addr add failed:\n{out}")
		r.ns(["ping", "-c", "1", "-W", "3", rig.BOARD_V4], check=False)

		out, _ = sh.run(f"busybox ping -c 2 -W 3 {rig.HOST_V4}")
		f.check(re.search(r"2 packets received", out) is not None,
			f"busybox ping to the host:\n{out}")

		capture = r.tcpdump("eth0", ["ip", "proto", "253"])
		out, status = sh.run(f"raw_tool hdrincl {rig.HOST_V4}")
		f.check(status == 0 and out.count("sent 60") == 2, f"raw_tool hdrincl:\n{out}")
		capture.until(lambda frames: len(protocol_253_packets(frames)) >= 2)
		headers = protocol_253_packets(capture.stop())
		f.check(len(headers) == 2, f"{len(headers)} protocol-253 packets captured, not 2")
		if len(headers) == 2:
			first, second = headers
			f.check(first[12:16] == bytes(map(int, rig.BOARD_V4.split("."))),
				"the source 0 did not become the board's address")
			f.check(struct.unpack("!H", first[2:4])[0] == 60, "the total length is not 60")
			f.check(header_sum_ok(first) and header_sum_ok(second),
				"a header checksum does not verify")
			f.check(struct.unpack("!H", first[4:6])[0] != 0,
				"identification 0 was not replaced")
			f.check(struct.unpack("!H", second[4:6])[0] == 0 and second[6] & 0x40,
				"the DF packet's identification is not 0")

		# The host sends once the board's listener says it is open.
		sender = r.scapy_cued(f"""
sendp([ether/ip/ICMP(type=8, id=5, seq=1), ether/ip/ICMP(type=13, id=5, seq=2),
	ether/ip/ICMP(type=40)/Raw(b"x" * 8)], iface="{tap}", inter=0.2)
print("sent")
""", setup=f"""
ether = Ether(src="{HOST_MAC}", dst=getmacbyip("{rig.BOARD_V4}"))
ip = IP(src="{rig.HOST_V4}", dst="{rig.BOARD_V4}")
""")
		listener = sh.start("raw_tool listen 6 100")
		b.expect(r"^listening", TIMEOUT)
		sender.go()
		sent = sender.result(30)
		out, _ = sh.finish(listener)
		f.check("sent" in sent, f"the scapy sender failed: {sent}")
		seen = set(int(t) for t in re.findall(r"got (\d+)", out))
		f.check(seen == {13, 40}, f"the filtered raw ICMP socket saw types {sorted(seen)}:\n{out}")

		out, _ = sh.run(f"raw_tool ping {rig.HOST_V4}")
		f.check("ping socket: -13" in out, f"a ping socket at the default range:\n{out}")
		sh.run("busybox sysctl -w 'net.ipv4.ping_group_range=0 0'")
		out, status = sh.run(f"raw_tool ping {rig.HOST_V4}")
		m = re.search(r"reply (\d+) (\d+) (\d+)", out)
		f.check(status == 0 and m is not None and m.group(1) != "0" and m.group(2) == "9" and
			m.group(3) == "16", f"a ping socket inside the range:\n{out}")

		# A device queue that takes nothing: ENOBUFS counts as sent without IP_RECVERR, and is
		# reported with it.
		out, status = sh.run("/sbin/tc qdisc replace dev eth0 root pfifo limit 0")
		f.check(status == 0, f"tc qdisc replace:\n{out}")
		out, _ = sh.run(f"raw_tool flood {rig.HOST_V4} 300 0")
		f.check("flood 300 0 0" in out, f"without IP_RECVERR a send failed:\n{out}")
		stats, _ = sh.run("/sbin/tc -s qdisc show dev eth0")
		m = re.search(r"dropped (\d+)", stats)
		f.check(m is not None and int(m.group(1)) > 0, f"the queue dropped nothing:\n{stats}")
		out, _ = sh.run(f"raw_tool flood {rig.HOST_V4} 300 1")
		m = re.search(r"flood (\d+) (\d+) (-?\d+)", out)
		f.check(m is not None and int(m.group(2)) > 0 and m.group(3) == "-132",
			f"with IP_RECVERR no send reported ENOBUFS:\n{out}")
		sh.run("/sbin/tc qdisc del dev eth0 root")

		b.kill()
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
