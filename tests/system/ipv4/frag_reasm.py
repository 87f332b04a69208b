#!/usr/bin/env python3
"""Reassembly and fragmentation seen from peers of the board (FPU profile, Debian's ip).

Paced, with the host's stack on a TAP: the host's ping -s 8000 is answered (the host cuts
the request, the board glues it and cuts its reply); then 8000-byte echo requests cut by
scapy arrive in every order of a table (in order, reversed, shuffled, duplicated, a piece
overlapping the head or the tail of a held one, a piece inside another) and each is
answered once with the request's payload; a 3000-byte UDP payload from the board leaves as
fragments of 1500, 1500 and 68 bytes at offsets 0, 185 and 370.

Unpaced, with a scripted peer on a socket pair (virtual time, read from the capture):
a packet whose first fragment came draws one Time Exceeded (code 1) 30 s after it, one
without its first fragment draws none; then, with ipfrag_time raised so that no chain
expires between the batches it comes in, bad input is dropped and leaves the board answering:
zero-length and 1-byte fragments, a packet cut into 131 pieces of 8 bytes (answered), a
complete set whose end passes 65535 (refused with the oversize message), and a flood of
1024 incomplete chains under lowered thresholds (the low one raised to the high one for
the request that follows)."""
import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
HOST_MAC = bytes.fromhex(rig.HOST_MACS["eth0"].replace(":", ""))
BOARD_MAC = b"\xff" * 6	# until the board's ARP reply tells its address
HOST = bytes([192, 0, 2, 1])
BOARD = bytes([192, 0, 2, 2])

# Rows of the order table: how the pieces of one 8000-byte request are sent (the scapy
# script below cuts them).
ORDER_ROWS = ["in order", "reversed", "shuffled", "duplicated", "overlapping head",
	"overlapping tail", "inside another"]


def checksum(data):
	if len(data) % 2:
		data += b"\0"
	s = sum(struct.unpack(f"!{len(data) // 2}H", data))
	while s >> 16:
		s = (s & 0xffff) + (s >> 16)
	return ~s & 0xffff


def echo_message(ident, seq, size):
	data = bytes((i * 7 + seq) & 0xff for i in range(size))
	head = struct.pack("!BBHHH", 8, 0, 0, ident, seq)
	return head[:2] + struct.pack("!H", checksum(head + data)) + head[4:] + data


def ip_fragment_frame(ident, offset, piece, more, proto=1):
	flags = (offset >> 3) | (0x2000 if more else 0)
	hdr = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(piece), ident, flags, 64, proto, 0,
		HOST, BOARD)
	hdr = hdr[:10] + struct.pack("!H", checksum(hdr)) + hdr[12:]
	return (Wire.board_mac + HOST_MAC + b"\x08\x00" + hdr + piece).ljust(60, b"\0")


def cut(message, size=1480):
	return [(o, min(size, len(message) - o)) for o in range(0, len(message), size)]


class Wire:
	"""The scripted peer's side of the cable: answers the board's ARP requests for the host
	and hands on every other frame."""
	board_mac = BOARD_MAC
	# Frames sent at once: the board's receive list holds them all, whatever its pace.
	BATCH = 32

	def __init__(self, peer):
		self.peer = peer
		self.held = []	# the board's frames that came while waiting for a barrier

	@staticmethod
	def arp(op, sender_mac, target_mac, dst_mac):
		body = struct.pack("!HHBBH6s4s6s4s", 1, 0x0800, 6, 4, op, sender_mac, HOST,
			target_mac, BOARD)
		return (dst_mac + HOST_MAC + b"\x08\x06" + body).ljust(60, b"\0")

	@staticmethod
	def is_arp_reply(x):
		return x[12:14] == b"\x08\x06" and x[20:22] == b"\x00\x02"

	def learn_board(self):
		"""Asks for the board's address; True once it answered."""
		self.peer.send(self.arp(1, HOST_MAC, bytes(6), b"\xff" * 6))
		for x in self.peer.recv_until(self.is_arp_reply, 10):
			if self.is_arp_reply(x):
				Wire.board_mac = x[22:28]
				return True
		return False

	def send(self, frames):
		"""Sends frames in batches, each once the board has taken the one before: its
		answer to an ARP request sent behind a batch shows that. The pace is the board's,
		so that no frame is missed for want of a receive descriptor however fast or slow
		the host is, and little board time passes between the frames."""
		for at in range(0, len(frames), self.BATCH):
			for x in frames[at:at + self.BATCH]:
				self.peer.send(x)
			self.barrier()

	def barrier(self):
		self.peer.send(self.arp(1, HOST_MAC, bytes(6), self.board_mac))
		limit = rig.host_speed.Deadline(20)
		while not limit.expired():
			x = self.peer.recv(limit.left())
			if x is None:
				break
			if self.is_arp_reply(x):
				return
			if not self.answered(x):
				self.held.append(x)
		raise rig.RigError("the board did not answer the ARP request behind a batch")

	def answered(self, x):
		"""Whether x was ARP, answered when it asks for the host."""
		if x[12:14] != b"\x08\x06":
			return False
		if x[20:22] == b"\x00\x01" and x[38:42] == HOST:
			self.peer.send(self.arp(2, HOST_MAC, x[22:28], x[6:12]))
		return True

	def recv_until(self, done, timeout):
		"""The board's frames (ARP answered and left out) until done(frames) holds; those
		so far once timeout seconds (a bound for a frame that never comes) have passed."""
		got, limit = [], rig.host_speed.Deadline(timeout)
		while not done(got) and not limit.expired():
			x = self.held.pop(0) if self.held else self.peer.recv(max(0.01, limit.left()))
			if x is not None and not self.answered(x):
				got.append(x)
		return got

	def recv_settled(self, done, timeout):
		"""recv_until(), then all the board sent before answering an ARP request sent
		behind it: a second copy of what done waited for would be among it."""
		got = self.recv_until(done, timeout)
		self.barrier()
		got, self.held = got + self.held, []
		return got


def replies(frames):
	"""ICMP echo replies from the board, glued from their fragments: {(id, seq): data}."""
	parts = {}
	for x in frames:
		if len(x) < 34 or x[12:14] != b"\x08\x00" or x[23] != 1 or x[26:30] != BOARD:
			continue
		ihl = (x[14] & 15) * 4
		total = struct.unpack("!H", x[16:18])[0]
		ident, flags = struct.unpack("!HH", x[18:22])
		parts.setdefault(ident, []).append(((flags & 0x1fff) * 8, bool(flags & 0x2000),
			x[14 + ihl:14 + total]))
	out = {}
	for pieces in parts.values():
		pieces.sort()
		data, complete = b"", False
		for offset, more, piece in pieces:
			if offset != len(data):
				break
			data += piece
			complete = not more
		if complete and data[0] == 0:
			ident, seq = struct.unpack("!HH", data[4:8])
			out.setdefault((ident, seq), []).append(data[8:])
	return out


def time_exceeded(frames):
	"""(quoted IP id, frame index) of every Time Exceeded code 1 the board sent."""
	found = []
	for i, x in enumerate(frames):
		if len(x) >= 14 + 20 + 8 + 20 and x[12:14] == b"\x08\x00" and x[23] == 1 \
				and x[26:30] == BOARD:
			ihl = (x[14] & 15) * 4
			icmp = x[14 + ihl:]
			if icmp[0] == 11 and icmp[1] == 1:
				found.append(struct.unpack("!H", icmp[12:14])[0])
	return found


def pcap_stamps(path):
	"""(seconds, frame) of every frame of a pcap file in the board's byte order."""
	with open(path, "rb") as f:
		data = f.read()
	magic = struct.unpack("<I", data[:4])[0]
	order = "<" if magic in (0xa1b2c3d4, 0xa1b23c4d) else ">"
	scale = 1e-9 if magic in (0xa1b23c4d, 0x4d3cb2a1) else 1e-6
	out, at = [], 24
	while at + 16 <= len(data):
		sec, frac, incl, _ = struct.unpack(order + "IIII", data[at:at + 16])
		out.append((sec + frac * scale, data[at + 16:at + 16 + incl]))
		at += 16 + incl
	return out


def answer_heads(frames):
	"""The first fragments of the board's echo replies to the order rows (id 0x4630)."""
	board = bytes(map(int, rig.BOARD_V4.split(".")))
	return [x for x in frames if len(x) >= 42 and x[12:14] == b"\x08\x00" and x[23] == 1 and
		x[26:30] == board and struct.unpack("!H", x[20:22])[0] & 0x1fff == 0 and
		x[14 + (x[14] & 15) * 4] == 0 and x[18 + (x[14] & 15) * 4:20 + (x[14] & 15) * 4] ==
		b"\x46\x30"]


def paced_orders(f, args):
	with rig.Rig(args.board, "ipv4_frag_orders") as r:
		r.tap("eth0")
		b = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=True)
		b.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		out, status = sh.run(f"ip addr add {rig.BOARD_V4}/24 dev eth0 && ip link set eth0 up")
		f.check(status == 0, f"ip addr add failed:\n{out}")
		out = r.ns(["ping", "-c", "3", "-i", "0.5", "-W", "5", "-s", "8000", rig.BOARD_V4],
			check=False).stdout
		ok = [f.check("3 received" in out, f"ping -s 8000 is not answered 3 of 3:\n{out}")]
		script = f"""
import random, struct
rows = {ORDER_ROWS!r}
def pieces_of(row, n):
	pieces = [(o, min(1480, n - o)) for o in range(0, n, 1480)]
	if row == "reversed": return pieces[::-1]
	if row == "shuffled":
		random.Random(30).shuffle(pieces); return pieces
	if row == "duplicated": return [p for p in pieces for _ in (0, 1)]
	extra = {{"overlapping head": (1400, 800), "overlapping tail": (2900, 200),
		"inside another": (1600, 400)}}.get(row)
	return pieces[:2] + [extra] + pieces[2:] if extra else pieces
for seq, row in enumerate(rows, 1):
	data = bytes((i * 7 + seq) & 0xff for i in range(8000))
	msg = bytes(ICMP(type=8, id=0x4630, seq=seq) / Raw(data))
	for off, n in pieces_of(row, len(msg)):
		more = off + n < len(msg)
		send(IP(dst="{rig.BOARD_V4}", id=0x100 + seq, proto=1, frag=off // 8,
			flags="MF" if more else 0) / Raw(msg[off:off + n]))
	time.sleep(0.5)
print("sent")
"""
		ok.append(f.check("sent" in r.scapy(script, timeout=90), "the order rows were not sent"))
		# The answers are read from the board's capture once each row's has begun there,
		# with a tenth of a board second more for a copy.
		capture = r.path("eth0.pcap")
		rig.frames_until(capture, lambda frames: len(answer_heads(frames)) >= len(ORDER_ROWS),
			60)
		sh.sleep(0.1)
		script = f"""
rows = {ORDER_ROWS!r}
got = {{}}
for p in defragment(rdpcap("{capture}")):
	if (IP in p and p[IP].src == "{rig.BOARD_V4}" and ICMP in p and p[ICMP].type == 0 and
			p[ICMP].id == 0x4630):
		good = bytes(p[ICMP].payload) == bytes((i * 7 + p[ICMP].seq) & 0xff for i in range(8000))
		got.setdefault(p[ICMP].seq, []).append(good)
for seq, row in enumerate(rows, 1):
	print(row, "|", got.get(seq, []))
"""
		out = r.scapy(script, timeout=90)
		for seq, row in enumerate(ORDER_ROWS, 1):
			ok.append(f.check(f"{row} | [True]" in out,
				f"order row '{row}': not answered once with the payload:\n{out}"))

		# A 3000-byte UDP payload leaves as 1500 + 1500 + 68 at offsets 0, 185 and 370.
		out, status = sh.run(f"udp_tool send {rig.HOST_V4} 7002 3000")
		ok.append(f.check(status == 0, f"udp_tool send failed:\n{out}"))
		sh.sleep(0.1)
		b.kill()
		pieces = [(struct.unpack("!H", x[16:18])[0], struct.unpack("!H", x[20:22])[0])
			for x in r.pcap_frames("eth0") if len(x) >= 34 and x[12:14] == b"\x08\x00"
			and x[23] == 17 and x[26:30] == BOARD]
		ok.append(f.check(pieces == [(1500, 0x2000), (1500, 0x2000 | 185), (68, 370)],
			f"the 3008-byte datagram left as {pieces}"))
		r.verdict(all(ok))


def unpaced_expiry_and_bad_input(f, args):
	with rig.Rig(args.board, "ipv4_frag_expiry") as r:
		wire = Wire(r.fd_peer("eth0"))
		b = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "2000000000000"], realtime=False)
		b.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		out, status = sh.run(f"ip addr add {rig.BOARD_V4}/24 dev eth0 && ip link set eth0 up")
		ok = [f.check(status == 0 and wire.learn_board(), f"configuring eth0 failed:\n{out}")]

		# Packet 1 lacks its last piece, packet 2 its first: only 1 draws Time Exceeded.
		msg = echo_message(0x4631, 1, 3000)
		wire.send([ip_fragment_frame(1, 0, msg[:1480], True),
			ip_fragment_frame(2, 1480, msg[1480:2960], True)])
		# The link's own IPv6 start-up (DAD, MLD reports) shares the wire. Both packets
		# expire together: a Time Exceeded about packet 2 would come with the first.
		frames = wire.recv_settled(time_exceeded, 20)
		ok.append(f.check(time_exceeded(frames) == [1],
			f"expected one Time Exceeded about packet 1, got {time_exceeded(frames)}"))

		# The chains below come in batches, and between two an unpaced board's clock runs
		# ahead while a loaded host is slow to send the next: 30 s of it can pass. No chain
		# may expire before its last piece.
		out, status = sh.run("busybox sysctl -w net.ipv4.ipfrag_time=3600")
		ok.append(f.check(status == 0, f"setting ipfrag_time failed:\n{out}"))

		# Bad input: each is dropped, and the board still answers a whole request after.
		wire.send([ip_fragment_frame(3, 8, b"", True),
			ip_fragment_frame(4, 0, msg[:1], True)])
		# 131 pieces of 8 bytes are a packet like any other.
		small = echo_message(0x4632, 2, 1040)
		wire.send([ip_fragment_frame(5, o, small[o:o + 8], o + 8 < len(small))
			for o in range(0, len(small), 8)])
		got = replies(wire.recv_settled(lambda frames: (0x4632, 2) in replies(frames), 20))
		ok.append(f.check(got.get((0x4632, 2)) == [small[8:]],
			f"the request cut in 131 pieces is not answered once: {list(got)}"))
		# A complete set ending past 65535 is refused when glued.
		big = bytes(65520)
		wire.send([ip_fragment_frame(6, o, big[o:o + 1480], o + 1480 < 65520)
			for o in range(0, 65520, 1480)])
		b.expect(r"IPv4: Oversized IP packet from 192\.0\.2\.1", 60)

		# A flood of 1024 incomplete chains under small thresholds: the oldest are evicted
		# and a whole request still gets through.
		sh.run("busybox sysctl -w net.ipv4.ipfrag_low_thresh=196608"
			" net.ipv4.ipfrag_high_thresh=262144")
		wire.send([ip_fragment_frame(0x1000 + i, 0, msg[:1480], True)
			for i in range(1024)])
		# The flood leaves memory anywhere between the two thresholds (the worker evicts down
		# to the low one each time the high one is reached), so a request may find no room
		# and be dropped; that drop sets the worker evicting again, and a second or third
		# request must then get through. Without eviction none would.
		answered = []
		for attempt in range(3):
			after = echo_message(0x4633, 3 + attempt, 3000)
			wire.send([ip_fragment_frame(7 + attempt, o, after[o:o + n], o + n < len(after))
				for o, n in cut(after)])
			got = replies(wire.recv_settled(
				lambda frames: (0x4633, 3 + attempt) in replies(frames), 10))
			answered = got.get((0x4633, 3 + attempt))
			if answered:
				break
		ok.append(f.check(answered == [after[8:]],
			f"after the flood no request of three is answered once: {list(got)}"))
		out, _ = sh.run("busybox cat /proc/sys/net/ipv4/ipfrag_high_thresh"
			" /proc/sys/net/ipv4/ipfrag_low_thresh /proc/sys/net/ipv4/ipfrag_time")
		values = [w for w in out.split() if w.isdigit()]
		ok.append(f.check(values == ["262144", "196608", "3600"],
			f"the ipfrag settings read back wrong:\n{out}"))
		b.kill()

		# The virtual time from packet 1's first piece to its Time Exceeded.
		stamps = pcap_stamps(r.path("eth0.pcap"))
		sent_at = next((t for t, x in stamps if x[14 + 4:14 + 6] == b"\x00\x01"
			and x[26:30] == HOST), None)
		answer_at = next((t for t, x in stamps if time_exceeded([x])), None)
		if sent_at is not None and answer_at is not None:
			ok.append(f.check(29.5 <= answer_at - sent_at <= 31.5,
				f"Time Exceeded came {answer_at - sent_at:.2f} s after the fragment"))
		else:
			ok.append(f.check(False, "the capture lacks the fragment or the answer"))
		r.verdict(all(ok))


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = parser.parse_args()
	rig.require_host_peer("ping")
	rig.require_scapy()
	f = Failures()
	unpaced_expiry_and_bad_input(f, args)
	paced_orders(f, args)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
