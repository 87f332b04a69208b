#!/usr/bin/env python3
"""SYN cookies over IPv6 and the 3 s rule, with a scripted peer on a socket pair (the board
paced: an ACK "at once" must reach it within its 3 s, which an unpaced board's idle clock
would pass while the host thinks). With net.ipv4.tcp_syncookies 1, a flood of SYNs fills a
board listener's queue; two more SYNs from the peer get cookie SYN-ACKs. The ACK answering
the first, sent at once, completes a connection the server accepts with the table MSS 1220
for the peer's 1400; the ACK answering the second, sent 4 board seconds after the last
overflow, is refused with a RST whose sequence is that ACK's acknowledgement number."""
import argparse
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
PEER_MAC = "02:00:5e:10:00:f0"
PEER = "2001:db8::1"
PORT = 7005


def mac_bytes(mac):
	return bytes(int(x, 16) for x in mac.split(":"))


def checksum(data):
	if len(data) % 2:
		data += b"\0"
	s = sum(struct.unpack(f"!{len(data) // 2}H", data))
	while s >> 16:
		s = (s & 0xffff) + (s >> 16)
	return (~s) & 0xffff


def segment(board_mac, src, sport, seq, ack, flags, options=b""):
	"""An Ethernet frame from the peer carrying one TCP segment to the board's PORT."""
	s, d = ipaddress.IPv6Address(src).packed, ipaddress.IPv6Address(rig.BOARD_V6).packed
	offset = (20 + len(options)) // 4
	tcp = struct.pack("!HHIIBBHHH", sport, PORT, seq, ack, offset << 4, flags, 65535, 0, 0)
	tcp += options
	pseudo = s + d + struct.pack("!I3xB", len(tcp), 6)
	tcp = tcp[:16] + struct.pack("!H", checksum(pseudo + tcp)) + tcp[18:]
	ip = struct.pack("!IHBB", 6 << 28, len(tcp), 6, 64) + s + d
	return mac_bytes(board_mac) + mac_bytes(PEER_MAC) + b"\x86\xdd" + ip + tcp


SYN, RST, ACK = 0x02, 0x04, 0x10
MSS_1400 = struct.pack("!BBH", 2, 4, 1400)


def board_segments(frames):
	"""(destination port, seq, ack, flags, MSS option or None) of the board's TCP segments to
	the peer."""
	out = []
	for x in frames:
		ip = x[14:]
		if x[12:14] != b"\x86\xdd" or ip[6] != 6 or ip[24:40] != ipaddress.IPv6Address(PEER).packed:
			continue
		tcp = ip[40:]
		dport, seq, ack, flags = struct.unpack("!2xHII1xB", tcp[:14])
		mss = None
		opts = tcp[20:(tcp[12] >> 4) * 4]
		if opts[:2] == b"\x02\x04":
			mss = struct.unpack("!H", opts[2:4])[0]
		out.append((dport, seq, ack, flags, mss))
	return out


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = parser.parse_args()
	f = Failures()
	with rig.Rig(args.board, "ipv6_syncookie_expiry") as r:
		peer = r.fd_peer("eth0")
		b = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=True)
		b.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		mac = sh.run("busybox cat /sys/class/net/eth0/address")[0].strip().splitlines()[-1]
		for command in ("busybox sysctl -w net.ipv6.conf.eth0.dad_transmits=0",
				f"ip -6 addr add {rig.BOARD_V6}/64 dev eth0", "ip link set eth0 up",
				f"/bin/ip -6 neigh add {PEER} lladdr {PEER_MAC} dev eth0 nud permanent",
				"busybox sysctl -w net.ipv4.tcp_syncookies=1",
				"busybox test -e /dev/null || busybox mknod -m 666 /dev/null c 1 3"):
			out, status = sh.run(command)
			f.check(status == 0, f"{command}: {out}")
		sh.run(f"tests/tcp6_echo serve {PORT} 1 1 > /tmp/s 2>&1 & true")
		sh.until(lambda now, out: "listening" in out, "busybox cat /tmp/s")
		sh.sleep(1)
		peer.drain()
		# The flood comes from addresses nobody answers for; the two probes from the peer.
		for i in range(64):
			peer.send(segment(mac, f"2001:db8::{0x100 + i:x}", 20000 + i, i, 0, SYN, MSS_1400))
		for sport in (40001, 40002):
			peer.send(segment(mac, PEER, sport, 1000 * sport, 0, SYN, MSS_1400))
		sh.sleep(0.5)
		overflow = sh.board_time()
		# The board answered in its half second: what it sent is in the socket.
		frames = peer.drain()
		synacks = {d: (s, a, m) for d, s, a, fl, m in board_segments(frames)
			   if fl & (SYN | ACK) == SYN | ACK}
		f.check(40001 in synacks and 40002 in synacks,
			f"the probes' SYN-ACKs: {board_segments(frames)}")
		f.check("Sending cookies" in b.text, "the full queue did not turn to cookies")
		if 40001 in synacks and 40002 in synacks:
			for sport in (40001, 40002):
				_, ack, _ = synacks[sport]
				f.check(ack == 1000 * sport + 1, f"the cookie SYN-ACK to {sport}: ack {ack}")
			seq, _, _ = synacks[40001]
			peer.send(segment(mac, PEER, 40001, 1000 * 40001 + 1, seq + 1, ACK))
			_, out = sh.until(lambda now, out: re.search(r"^peer ", out, re.M) or
				now > overflow + 3, "busybox cat /tmp/s")
			m = re.search(rf"^peer {ipaddress.IPv6Address(PEER).packed.hex()} 40001 "
				r"family 10 mss (\d+)$", out, re.M)
			f.check(m is not None and 1180 <= int(m.group(1)) <= 1220,
				f"the ACK at once did not make a connection with the table MSS: {out}")
			sh.sleep(4, since=overflow)
			peer.drain()
			seq, _, _ = synacks[40002]
			peer.send(segment(mac, PEER, 40002, 1000 * 40002 + 1, seq + 1, ACK))
			sh.sleep(0.5)
			late = [s for s in board_segments(peer.drain()) if s[0] == 40002]
			f.check(any(fl & RST and s == seq + 1 for _, s, _, fl, _ in late),
				f"the ACK 4 s after the overflow was not refused with a RST: {late}")
		b.kill()
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
