#!/usr/bin/env python3
"""SYN floods against a listener on the board (paced), sent by scapy from random ports with
MSS 1460, SACK, time stamps and window scale 7, the answers read from the board's capture
(a sniffer on a loaded host loses some of a flood's answers):
  cookies 1  the flood fills the SYN table and the SYN-ACKs beyond it carry cookies: never
             resent, their time stamp's low 6 bits 0x17 (scale 7, SACK). Then, with the
             table still full, a scripted peer asking for MSS 1400 and window scale 8
             (window field 256) completes a cookie handshake; the board's stream reaches it
             whole in segments of the cookie's MSS (1300 less the 12 time-stamp bytes) far
             beyond the unscaled window field. An ACK of a cookie with its sequence moved
             makes no connection and is reset.
  cookies 2  every SYN to an idle listener is answered with a cookie, without the flood
             warning.
  cookies 0  the flood is dropped beyond the SYN table, with the warning
             "Possible SYN flooding on port P. Dropping request."
The counters behind these (cookies sent, received, failed; listen drops) have no listing
here; the in-kernel suite tcp_syncookies checks them. The two-minute life of a cookie is
checked there (by minute count, and an answer two minutes of unpaced virtual time late), as
waiting it out paced here would be slow. The kept requests are resent 8 times (511 s of the
board's time) instead of 5 (63 s): a paced board's clock runs on while a loaded host starts
the probes, and the table must still be full when they come.

The script runs itself in the rig's namespace for the scapy side ("peer ROW ..."), where
the host's resets are dropped so that its stack does not answer the board's SYN-ACKs."""
import argparse
import json
import os
import random
import re
import socket
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "net"))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
import host_speed  # noqa: E402

TIMEOUT = 120
FLOOD = 2000
# SYNs sent before the board answers the echo request behind them: far fewer than the TAP
# queues (500) and the board's receive ring holds (128).
FLOOD_BATCH = 50
ECHO_ID = 0x5c00
ECHO_LIMIT = 30		# seconds on an idle host for the board to answer behind a batch
ECHO_AGAIN = 2
FLOOD_FIRST_SPORT = 20000	# the probes' own ports lie below
STREAM_BYTES = 96 << 10
PORTS = {"1": 7300, "2": 7301, "0": 7302}
# The options of every flood SYN, and what a cookie's time stamp makes of them.
FLOOD_WSCALE = 7
FLOOD_COOKIE_BITS = FLOOD_WSCALE | 0x10
PEER_MSS, PEER_WSCALE, PEER_WINDOW = 1400, 8, 65536
COOKIE_MSS = 1300
SYNACK_RETRIES = 8
TS_BYTES = 12


# --- the namespace side (scapy, system interpreter) ---

def flood_syns(board, port, count):
	from scapy.all import IP, TCP
	opts = [("MSS", 1460), ("SAckOK", b""), ("Timestamp", (1, 0)), ("NOP", None),
		("WScale", FLOOD_WSCALE)]
	sports = random.Random(port).sample(range(FLOOD_FIRST_SPORT, FLOOD_FIRST_SPORT + 20000),
		count)
	return [IP(dst=board) / TCP(sport=s, dport=port, flags="S", seq=random.getrandbits(32),
		options=opts) for s in sports]


def flood(board, port, count):
	"""Sends count SYNs to port and says "flooded"."""
	# Built first and sent from a raw socket in batches, each once the board has taken the
	# one before (echo_behind), so that no more frames wait for the board than the TAP's
	# queue and its receive ring hold, however slowly the host lets it run: the flood goes
	# at the board's pace. It is quick in the board's time, as it must be: the table it
	# fills drops its requests after a few seconds of that time, and the probes that follow
	# must find it full.
	frames = [bytes(p) for p in flood_syns(board, port, count)]
	with socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW) as s, \
			socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP) as icmp:
		for batch, first in enumerate(range(0, len(frames), FLOOD_BATCH)):
			for frame in frames[first:first + FLOOD_BATCH]:
				s.sendto(frame, (board, 0))
			echo_behind(icmp, board, batch)
	print("flooded", flush=True)


def echo_request(ident, seq):
	header = struct.pack("!BBHHH", 8, 0, 0, ident, seq)
	return struct.pack("!BBHHH", 8, 0, internet_checksum(header), ident, seq)


def internet_checksum(data):
	total = sum(struct.unpack(f"!{len(data) // 2}H", data))
	while total >> 16:
		total = (total & 0xffff) + (total >> 16)
	return ~total & 0xffff


def echo_behind(icmp, board, batch):
	"""Sends an echo request behind a batch and waits for the board's reply: the board has
	then taken every frame before it. A request is sent again while no reply comes (a
	reply the host missed), and the board not answering at all ends the flood."""
	limit, again = host_speed.Deadline(ECHO_LIMIT), 0.0
	sent = set()
	while not limit.expired():
		if time.monotonic() >= again:
			seq = (batch << 4 | len(sent)) & 0xffff
			icmp.sendto(echo_request(ECHO_ID, seq), (board, 0))
			sent.add(seq)
			again = time.monotonic() + host_speed.seconds(ECHO_AGAIN)
		icmp.settimeout(max(0.01, min(limit.left(), again - time.monotonic())))
		try:
			packet, (source, _) = icmp.recvfrom(2048)
		except socket.timeout:
			continue
		icmp_at = (packet[0] & 15) * 4
		kind, _, _, ident, seq = struct.unpack("!BBHHH", packet[icmp_at:icmp_at + 8])
		if source == board and kind == 0 and ident == ECHO_ID and seq in sent:
			return
	sys.exit(f"the board answered no echo request behind batch {batch} of the flood "
		f"within {ECHO_LIMIT} s")


def moved_sequence_probe(iface, board, port):
	"""A SYN, then the ACK of its SYN-ACK with the sequence moved by 1000: what answers."""
	from scapy.all import IP, TCP, sr1
	sport = 19001
	opts = [("MSS", 1460), ("SAckOK", b""), ("Timestamp", (5, 0))]
	sa = sr1(IP(dst=board) / TCP(sport=sport, dport=port, flags="S", seq=50000, options=opts),
		iface=iface, timeout=host_speed.seconds(6), retry=9, verbose=0)
	if sa is None or TCP not in sa:
		return {"synack": None}
	tsval = dict(sa[TCP].options).get("Timestamp", (0, 0))[0]
	bad = IP(dst=board) / TCP(sport=sport, dport=port, flags="A", seq=50001 + 1000,
		ack=(sa[TCP].seq + 1) & 0xffffffff, options=[("Timestamp", (6, tsval))])
	answer = sr1(bad, iface=iface, timeout=host_speed.seconds(20), verbose=0)
	return {"synack": int(sa[TCP].flags), "answer": int(answer[TCP].flags) if answer is not None
		and TCP in answer else None, "answer_seq": answer[TCP].seq if answer is not None and
		TCP in answer else None, "cookie_ack": (sa[TCP].seq + 1) & 0xffffffff}


def cookie_stream(iface, board, port):
	"""A scripted connection asking for MSS 1400 and window scale 8: its SYN-ACK's stamp
	bits, the stream it received and the largest segment."""
	import hashlib
	from scripted_peer import ScriptedPeer
	p = ScriptedPeer(iface, board, port, mss=PEER_MSS, sack=True, timestamps=True,
		wscale=PEER_WSCALE, window=PEER_WINDOW, host_port=19002)
	try:
		synack = p.connect()
		ts = synack.option(8)
		low = (int.from_bytes(ts[:4], "big") & 0x3f) if ts else None
		p.receive_all(timeout=240)
		data = bytearray()
		for seg in sorted((s for s in p.segments if s.payload and s.off >= 0),
				key=lambda s: s.off):
			if seg.off == len(data):
				data += seg.payload
			elif seg.off < len(data) < seg.off + len(seg.payload):
				data += seg.payload[len(data) - seg.off:]
		sizes = [len(s.payload) for s in p.segments if s.payload]
		return {"low": low, "bytes": len(data), "digest": hashlib.sha256(data).hexdigest(),
			"largest": max(sizes, default=0), "segments": len(sizes)}
	finally:
		p.close()


def peer_main(argv):
	from scripted_peer import block_host_resets
	row, iface, board = argv[0], argv[1], argv[2]
	port = PORTS[row]
	block_host_resets()
	count = FLOOD if row != "2" else 20
	flood(board, port, count)
	# The driver's line comes once the board has resent the SYN-ACKs of the requests it kept
	# (1 s of its time after each), or 2.5 s of its time have passed since the flood.
	sys.stdin.readline()
	res = {}
	if row == "1":
		# The table is still full of the flood's requests: these get cookies too. The
		# cookie connection ends the listener, and with it the kept requests: it comes
		# only once their resends were seen.
		res["moved"] = moved_sequence_probe(iface, board, port)
		res["stream"] = cookie_stream(iface, board, port)
	print("RESULTS " + json.dumps(res), flush=True)
	return 0


# --- the driver (the rig and the board) ---

def board_synacks(path, port):
	"""Per source port of the flood's SYNs: how often the board sent its SYN-ACK, and the
	stamp's low 6 bits, from the board's capture."""
	from scripted_peer import pcap_segments
	seen = {}
	for s in pcap_segments(path, port):
		if s.sport != port or s.flags & 0x12 != 0x12 or s.dport < FLOOD_FIRST_SPORT:
			continue
		low = s.tsval & 0x3f if s.tsval is not None else None
		seen.setdefault(s.dport, {"count": 0, "low": low})["count"] += 1
	return seen


def kept_requests_resent(synacks):
	"""Whether the board has sent again the SYN-ACK of each request it kept, those without
	a cookie's stamp bits (a kept one may carry them by chance, and is not waited for)."""
	kept = [e for e in synacks.values() if e["low"] != FLOOD_COOKIE_BITS]
	return kept and all(e["count"] > 1 for e in kept)


def check_flood(f, row, synacks, count):
	answered = len(synacks)
	resent = [s for s, e in synacks.items() if e["count"] > 1]
	once = [e for e in synacks.values() if e["count"] == 1]
	print(f"cookies {row}: {answered} of {count} SYNs answered, {len(resent)} SYN-ACKs resent",
		flush=True)
	if row == "1":
		f.check(answered > count // 2 and 0 < len(resent) <= 64,
			f"cookies 1: {answered} of {count} SYNs answered, {len(resent)} SYN-ACKs resent "
			f"(kept requests): expected a full table then cookies")
		wrong = [e["low"] for e in once if e["low"] != FLOOD_COOKIE_BITS]
		f.check(not wrong, f"cookies 1: SYN-ACKs never resent should carry the stamp bits "
			f"{FLOOD_COOKIE_BITS:#x}, {len(wrong)} did not: {wrong[:8]}")
	elif row == "2":
		f.check(answered == count and not resent and
			all(e["low"] == FLOOD_COOKIE_BITS for e in once),
			f"cookies 2: every SYN should get one cookie SYN-ACK (bits "
			f"{FLOOD_COOKIE_BITS:#x}), got {synacks}")
	else:
		f.check(0 < answered <= 64 and answered * 10 < count,
			f"cookies 0: only the SYN table's worth of {count} SYNs should be answered, "
			f"{answered} were")


def check_cookie_connection(f, res, board_out):
	moved = res.get("moved", {})
	f.check(moved.get("synack") == 0x12 and moved.get("answer") is not None and
		moved["answer"] & 0x04 and moved.get("answer_seq") == moved.get("cookie_ack"),
		f"an ACK of a cookie with its sequence moved should be reset, got {moved}")
	st = res.get("stream", {})
	print(f"cookie connection: {st}", flush=True)
	f.check(st.get("low") == PEER_WSCALE | 0x10,
		f"the scripted peer's SYN-ACK should carry a cookie (stamp bits "
		f"{PEER_WSCALE | 0x10:#x}), got {st.get('low')}")
	import stream_peer
	want = stream_peer.expected_digest(STREAM_BYTES)
	m = re.search(r"conn 0 sent (\d+) (\w+)", board_out)
	f.check(m and int(m.group(1)) == STREAM_BYTES and m.group(2) == want and
		st.get("bytes") == STREAM_BYTES and st.get("digest") == want,
		f"the cookie connection's stream should arrive whole: board {board_out!r}, "
		f"peer {st}")
	f.check(st.get("largest") == COOKIE_MSS - TS_BYTES,
		f"segments should be sized by the cookie's MSS {COOKIE_MSS} (payload "
		f"{COOKIE_MSS - TS_BYTES}), the largest was {st.get('largest')}")


def flood_peer(r, sh, row, tap):
	"""The namespace side of a row; the wait after the flood is in the board's time. Its
	output."""
	import subprocess
	import rig
	peer = subprocess.Popen(["ip", "netns", "exec", r.namespace, rig.SYSTEM_PYTHON,
		os.path.abspath(__file__), "peer", row, tap, rig.BOARD_V4], stdin=subprocess.PIPE,
		stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
	try:
		said = peer.stdout.readline()
		if said.startswith("flooded"):
			start = sh.board_time()
			sh.until(lambda now: now >= start + 2.5 or (row == "1" and
				kept_requests_resent(board_synacks(r.path("eth0.pcap"), PORTS[row]))))
			peer.stdin.write("go\n")
			peer.stdin.flush()
		text, _ = peer.communicate(timeout=rig.host_speed.seconds(600))
	finally:
		if peer.poll() is None:
			peer.kill()
			peer.communicate()
	return said + text


def main():
	if len(sys.argv) > 1 and sys.argv[1] == "peer":
		return peer_main(sys.argv[2:])
	import rig
	from verdicts import Failures
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = ap.parse_args()
	rig.require_host_peer("nft")
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "tcp_syncookie_flood") as r:
		sh = r.start_peer_shell(args.kernel, f, timeout=TIMEOUT)
		tap = r.taps["eth0"]
		out, status = sh.run(f"echo {SYNACK_RETRIES} > /proc/sys/net/ipv4/tcp_synack_retries")
		f.check(status == 0, f"tcp_synack_retries could not be set:\n{out}")
		for row in ("1", "2", "0"):
			port = PORTS[row]
			out, status = sh.run(f"echo {row} > /proc/sys/net/ipv4/tcp_syncookies")
			f.check(status == 0, f"tcp_syncookies {row} could not be set:\n{out}")
			bytes_ = STREAM_BYTES if row == "1" else 0
			sh.run(f"tcp_tool listen {port} {bytes_} 1 > /tmp/listen{row} 2>&1 & true")
			text = flood_peer(r, sh, row, tap)
			m = re.search(r"^RESULTS (.*)$", text, re.M)
			f.check(m is not None, f"cookies {row}: the peer gave no results:\n{text[-2000:]}")
			if not m:
				continue
			res = json.loads(m.group(1))
			synacks = board_synacks(r.path("eth0.pcap"), port)
			check_flood(f, row, synacks, FLOOD if row != "2" else 20)
			if row == "1":
				board_out, _ = sh.run("busybox cat /tmp/listen1")
				check_cookie_connection(f, res, board_out)
		console = sh.board.text
		for row, label in (("1", "Sending cookies"), ("0", "Dropping request")):
			line = (f"Possible SYN flooding on port {PORTS[row]}. {label}.  "
				"Check SNMP counters.")
			f.check(line in console, f"the console should say \"{line}\"")
		f.check(f"on port {PORTS['2']}." not in console,
			"with tcp_syncookies 2 the flood warning should not be printed")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
