#!/usr/bin/env python3
"""Loss recovery of the board's TCP against a scripted peer (scripted_peer.py in the rig's
namespace): the board (tcp_tool connect ... info) sends a stream to the peer, which loses,
delays or acknowledges chosen segments; the board's capture (its own order, virtual time)
gives the segments it sent, TCP_INFO at the end its congestion state.

Rows (--rows, comma-separated); MSS 1000, the board's first flight is ten segments:
  fast_rexmit   no SACK, segment 0 lost: the duplicate ACKs of the rest give one fast
                retransmit of segment 0 and nothing else is resent
  sack_holes    SACK, segments 1 and 4 lost: only they are resent, in order; ssthresh is cut
  dsack_undo    SACK, segment 0 arrives late (after 4 more): its retransmission draws a
                D-SACK, which restores cwnd and ssthresh (slow start's) at the end
  frto          SACK, nothing acknowledged until the timeout resends segment 0; then ACKs
                of the original flight: F-RTO sends new data, no more of the old, and
                reverts ssthresh
  early_rexmit  SACK, a flight of two segments and the FIN, segment 0 lost: one duplicate
                ACK resends it well before a timeout could (the SYN-ACK waits 0.1 s)
  reordering    SACK and timestamps, segment 0 arrives after five more: the connection's
                reordering rises above 3, and never above 127
  bad_sack      SACK, segment 1 lost: ACKs whose blocks lie beyond snd_nxt, below snd_una,
                start below it or wrap are ignored (nothing resent), valid ones then
                resend segment 1 only
  board_sacks   the board as receiver (the peer connects to tcp_tool listen): segments at
                0, 2000, 3000, 1000 and 0 again draw ACKs of 1000, 1000 with SACK 2000-3000,
                1000 with 2000-4000, 4000, and 4000 with the D-SACK 0-1000
  board_compacts  the board as receiver with an 8 KiB receive buffer (rcvbuf=4096): 29
                segments of 100 bytes arrive highest first, each ahead of what the board
                holds, so none joins another and each costs a whole receive buffer; short
                of memory the board compacts them (its SACK block always reaches the top,
                nothing is dropped), the first 100 bytes then give one ACK of all 3000, and
                the program reads exactly the bytes sent
  reordering_clamp  no SACK, Reno: the peer acknowledges each segment only once 135 more
                (a third as much as it acknowledged, at first) have arrived, and its window
                holds 140, so that the board keeps a flight of 135 to 140; at 540 kB it
                sends 400 duplicate ACKs, more than are in flight: reordering rises to the
                flight's size, capped at 127. The board's route to the peer has a minimum
                RTO of 1 s: a busy host's slow answers must not look like loss
A retransmission counts as fast when it leaves less than 0.19 s of board time after the
original: the timeout is 0.2 s at the least."""
import argparse
import hashlib
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "net"))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
import scripted_peer as sp  # noqa: E402

TIMEOUT = 120
PEER_SCALE = 4
BASE_PORT = 7400
MSS = 1000
INFINITE_SSTHRESH = 0x7fffffff
FAST = 0.19
CLAMP_FLIGHT = 135
CLAMP_WINDOW = (CLAMP_FLIGHT + 5) * MSS
CLAMP_FLIGHT_FROM = 4 * CLAMP_FLIGHT * MSS
CLAMP_DUPACKS = 400


# --- the peer's side (in the namespace) ---

def lose_first(*offsets):
	return lambda seg, seen: sp.LOST if seg.off in offsets and seen == 0 else 0


def peer_lose_segment_0(p):
	p.receive_all(lose_first(0))


def peer_sack_holes(p):
	p.receive_all(lose_first(1000, 4000))


def peer_dsack_undo(p):
	p.receive_all(lambda seg, seen: 4 if seg.off == 0 and seen == 0 else 0)


def peer_reordering(p):
	# The board's timestamps tick every 10 ms: the SACKs wait until its clock moved past the
	# original's, so that the echo of the original proves it left before the retransmission.
	first = p.wait(lambda s: s.off == 0 and s.length > 0, mark=0)
	if first and p.wait_data_through(10 * (MSS - 12), mark=0):
		p.wait(lambda s: sp.seq_before(first.tsval, s.tsval), timeout=5, mark=0)
	p.receive_all(lambda seg, seen: 5 if seg.off == 0 and seen == 0 else 0)


def peer_frto(p):
	first = p.wait_data_through(10 * MSS, mark=0)
	again = p.wait(lambda s: s.off == 0 and s.length > 0, timeout=10) if first else None
	if again is None:
		print("no timeout retransmission")
		return
	more = p.mark()
	p.ack(MSS)
	new = p.wait(lambda s: s.off >= 10 * MSS, timeout=5, mark=more)
	if new is None:
		print("no new data after the first ACK")
	p.ack(2 * MSS)
	# The rest of the flight arrived too, and whatever new data came since.
	mark = p.mark()
	through = p.received_through(mark)
	p.ack(through)
	p.receive_all(mark=mark, held=[(0, through)])


def peer_bad_sack(p):
	p.wait_data_through(10 * MSS, mark=0)
	p.ack(MSS)
	# Our window keeps snd_nxt within 64 KiB of snd_una.
	beyond = MSS + 70000
	for blocks in ([(beyond, beyond + 1000)],
			[(9000, beyond)],				# ends beyond snd_nxt
			[(6000, 3000)],					# reversed
			[(beyond, beyond + 1000), (100, 800)],		# below snd_una
			[(beyond, beyond + 1000), (MSS - 1, 3 * MSS)],	# from below snd_una
			[(5000 - (1 << 31), 5000)]):			# wraps from far below
		p.ack(MSS, sack=blocks)
	p.receive_all(lose_first(MSS))


def peer_reordering_clamp(p):
	# A receiver acknowledging at once leaves in flight only what the board sends during
	# the peer's reaction time, a figure of the host's speed: the flight is made by what
	# the peer holds back, counted in the board's segments. Holding back a quarter of what
	# came lets the window (and with it the send buffer) grow ahead of the flight. The
	# receive window bounds it from above: a peer that falls behind the board (a busy
	# host) stalls the board instead of letting more go in flight.
	ends, acked, at = [], 0, 0
	while True:
		seg = p.wait(lambda s: s.length > 0 and s.off >= 0, timeout=60, mark=at)
		if seg is None or (ends and seg.off < max(ends)):
			print(f"the board stopped or timed out with {max(ends, default=0) - acked} "
				"bytes in flight, before the duplicate ACKs")
			p.receive_all(mark=0)
			return
		at = p.segments.index(seg) + 1
		ends.append(seg.end)
		through = p.received_through(at)
		if through >= CLAMP_FLIGHT_FROM:
			break
		held_back = min(CLAMP_FLIGHT * MSS, through // 4)
		due = max((e for e in ends if e <= through - held_back), default=0)
		# Only advancing ACKs: a repeated one would be a duplicate ACK.
		if due > acked:
			acked = due
			p.ack(acked)
	p.ack(acked, copies=CLAMP_DUPACKS)
	# What arrives from here on is received as the dupacks leave.
	p.receive_all(mark=at, held=[(0, through)])


def peer_board_sacks(p):
	# Each segment waits for the board's answer, so that every ACK answers one segment.
	for offset in ANSWERED:
		mark = p.mark()
		p.send(bytes(MSS), offset=offset, ack=0)
		p.wait(lambda s: s.flags & sp.ACK and s.length == 0, timeout=2, mark=mark)
	p.finish(ack=0)
	p.receive_all(mark=0)


COMPACT_SEG = 100
COMPACT_SEGS = 30
COMPACT_DATA = bytes((i * 7 + 3) & 0xff for i in range(COMPACT_SEG * COMPACT_SEGS))


def peer_board_compacts(p):
	for k in range(COMPACT_SEGS - 1, -1, -1):
		mark = p.mark()
		off = k * COMPACT_SEG
		p.send(COMPACT_DATA[off:off + COMPACT_SEG], offset=off, ack=0)
		p.wait(lambda s: s.flags & sp.ACK and s.length == 0, timeout=2, mark=mark)
	p.finish(ack=0)
	p.receive_all(mark=0)


PEERS = {"fast_rexmit": (peer_lose_segment_0, {"sack": False}),
	"sack_holes": (peer_sack_holes, {}),
	"dsack_undo": (peer_dsack_undo, {}),
	"frto": (peer_frto, {}),
	# A slow peer's duplicate ACK must still come before the board's tail-loss probe (two
	# round trips), which would take the early retransmission's place: the first round
	# trip is made long.
	"early_rexmit": (peer_lose_segment_0, {"synack_delay": 0.1}),
	"reordering": (peer_reordering, {"timestamps": True}),
	"bad_sack": (peer_bad_sack, {}),
	"reordering_clamp": (peer_reordering_clamp, {"sack": False, "wscale": 7,
		"window": CLAMP_WINDOW}),
	"board_sacks": (peer_board_sacks, {}),
	"board_compacts": (peer_board_compacts, {})}


def inner(row, iface, port):
	run, options = PEERS[row]
	p = sp.ScriptedPeer(iface, board="192.0.2.2", port=port, mss=MSS, **options)
	print("ready", flush=True)
	try:
		if ROWS[row][0] is None:
			p.connect()
		else:
			p.accept()
		run(p)
		print("segments", json.dumps([(s.off, len(s.payload)) for s in p.segments if s.payload]))
	finally:
		p.close()


# --- the driver ---

# Row: (board's bytes, tcp_tool options, check).
def check_fast_rexmit(f, segs, info):
	resent = sp.retransmissions(segs)
	f.check([(s.off, len(s.payload)) for s in resent] == [(0, MSS)],
		f"expected one retransmission of segment 0, got {resent}")
	fast(f, segs, resent[:1])
	dupacks = [s for s in segs if s.direction == "peer" and not s.payload and s.ack == 0 and
		resent and s.stamp <= resent[0].stamp and s.flags == sp.ACK]
	f.check(len(dupacks) >= 4, f"the retransmission came before three duplicate ACKs "
		f"(ACKs of 0 before it, handshake's included: {len(dupacks)})")


def fast(f, segs, resent):
	first = {}
	for s in segs:
		if s.direction == "board" and s.payload:
			first.setdefault(s.off, s.stamp)
	for s in resent:
		f.check(s.stamp - first[s.off] < FAST, f"the retransmission of {s.off} left "
			f"{s.stamp - first[s.off]:.3f} s after the original: a timeout, not fast")


def check_sack_holes(f, segs, info):
	resent = sp.retransmissions(segs)
	f.check([s.off for s in resent] == [1000, 4000],
		f"expected retransmissions of 1000 and 4000 only, got {resent}")
	fast(f, segs, resent)
	f.check(info.get("ssthresh", INFINITE_SSTHRESH) < 100, f"ssthresh was not cut: {info}")
	bad = sp.sacked_ranges_resent(segs)
	f.check(not bad, f"the board resent data the peer had SACKed: {bad}")


def check_dsack_undo(f, segs, info):
	resent = sp.retransmissions(segs)
	f.check([s.off for s in resent] == [0], f"expected one retransmission of 0, got {resent}")
	dsacks = [s for s in segs if s.direction == "peer" and s.sack_offsets and
		s.sack_offsets[0][1] <= s.ack]
	f.check(dsacks, "the peer sent no D-SACK")
	f.check(info.get("ssthresh") == INFINITE_SSTHRESH,
		f"the D-SACK did not restore ssthresh: {info}")
	f.check(info.get("cwnd", 0) >= 10, f"the D-SACK did not restore cwnd: {info}")


def check_frto(f, segs, info):
	resent = sp.retransmissions(segs)
	f.check([s.off for s in resent] == [0],
		f"expected the timeout's retransmission of 0 only, got {resent}")
	# F-RTO's second step: the first ACK after the timeout brings new data, not more
	# retransmissions of the flight.
	at = segs.index(resent[0]) if resent else len(segs)
	first_ack = next((i for i in range(at, len(segs)) if segs[i].direction == "peer" and
		segs[i].ack == MSS), None)
	new = first_ack is not None and any(s.direction == "board" and s.payload and
		s.off >= 10 * MSS for s in segs[first_ack:])
	f.check(new, "no new data followed the first ACK after the timeout")
	f.check(info.get("ssthresh") == INFINITE_SSTHRESH,
		f"F-RTO did not revert the spurious timeout's ssthresh: {info}")


def check_early_rexmit(f, segs, info):
	resent = sp.retransmissions(segs)
	f.check([s.off for s in resent] == [0], f"expected one retransmission of 0, got {resent}")
	fast(f, segs, resent[:1])


def check_reordering(f, segs, info):
	f.check(5 <= info.get("reordering", 0) <= 127,
		f"a reordering of 5 left tcpi_reordering at {info.get('reordering')}")


def check_bad_sack(f, segs, info):
	resent = sp.retransmissions(segs)
	f.check([s.off for s in resent] == [MSS],
		f"expected one retransmission of {MSS}, got {resent}")
	fast(f, segs, resent[:1])
	sent_to, first_valid = 0, None
	for s in segs:
		if s.direction == "board":
			sent_to = max(sent_to, s.end)
		elif first_valid is None and s.sack_offsets and all(
				s.ack < l < r <= sent_to for l, r in s.sack_offsets):
			first_valid = s
	f.check(resent and first_valid and first_valid.stamp <= resent[0].stamp,
		f"the retransmission came before any valid SACK block (first valid: {first_valid})")


def check_reordering_clamp(f, segs, info):
	flight = clamp_flight(segs)
	f.check(flight is not None and CLAMP_DUPACKS > flight > 127, f"the flight was {flight} "
		f"segments when the duplicate ACKs came, not between 127 and {CLAMP_DUPACKS}")
	f.check(info.get("reordering") == 127, f"more duplicate ACKs than a flight of over 127 "
		f"segments left tcpi_reordering at {info.get('reordering')}, not 127 ({info})")
	f.check(info.get("rto_us", 0) >= 1000000, f"the route's minimum RTO of 1 s did not reach "
		f"the connection: {info}")


def clamp_flight(segs):
	"""The board's data segments beyond the peer's ACK when its third duplicate came."""
	last_ack, dups, sent = None, 0, []
	for s in segs:
		if s.direction == "board" and s.payload and s.off >= 0:
			sent.append(s)
		elif s.direction == "peer" and s.ack is not None and not s.payload and s.ack > 0:
			dups = dups + 1 if s.ack == last_ack else 0
			last_ack = s.ack
			if dups == 3:
				return len({x.off for x in sent if x.off >= s.ack})
	return None


# The peer's segments (offsets of MSS bytes, the last a duplicate) and the board's answers.
ANSWERED = (0, 2 * MSS, 3 * MSS, MSS, 0)
ANSWERS = [(MSS, []), (MSS, [(2 * MSS, 3 * MSS)]), (MSS, [(2 * MSS, 4 * MSS)]), (4 * MSS, []),
	(4 * MSS, [(0, MSS)])]


def check_board_sacks(f, segs, info):
	answers = []
	for i, s in enumerate(segs):
		if s.direction == "peer" and s.payload:
			# The board's own FIN (its program may close while the first segment is on
			# the way) acknowledges nothing new: the answer is the next plain ACK.
			reply = next((x for x in segs[i + 1:] if x.direction == "board" and
				not x.flags & (sp.SYN | sp.FIN)), None)
			answers.append((reply.ack, reply.sack_offsets) if reply else None)
	f.check(answers == ANSWERS, f"the board answered segments at {list(ANSWERED)} with "
		f"(ack, SACK blocks) {answers}, not {ANSWERS}")


def check_board_compacts(f, segs, info, out):
	answers = []
	for i, s in enumerate(segs):
		if s.direction == "peer" and s.payload:
			reply = next((x for x in segs[i + 1:] if x.direction == "board" and
				not x.flags & (sp.SYN | sp.FIN)), None)
			answers.append((s.off, reply.ack, reply.sack_offsets) if reply else None)
	top = COMPACT_SEG * COMPACT_SEGS
	want = [(k * COMPACT_SEG, 0, [(k * COMPACT_SEG, top)]) for k in range(COMPACT_SEGS - 1, 0, -1)]
	want.append((0, top, []))
	f.check(answers == want, f"the board's answers (offset, ack, SACK blocks) were {answers}, "
		f"not {want}")
	digest = hashlib.sha256(COMPACT_DATA).hexdigest()
	f.check(f"received {top} {digest}" in out, f"the board did not read the {top} bytes "
		f"sent (sha256 {digest}):\n{out}")


ROWS = {"fast_rexmit": (20000, "", check_fast_rexmit),
	"sack_holes": (20000, "", check_sack_holes),
	"dsack_undo": (20000, "", check_dsack_undo),
	"frto": (20000, "", check_frto),
	"early_rexmit": (2000, "nodelay", check_early_rexmit),
	"reordering": (20000, "", check_reordering),
	"bad_sack": (20000, "", check_bad_sack),
	"reordering_clamp": (2 << 20, "", check_reordering_clamp),
	"board_sacks": (None, "", check_board_sacks),
	"board_compacts": (None, "rcvbuf=4096", check_board_compacts)}
# Checks that read what the board's program printed as well.
SAID_CHECKED = (check_board_compacts,)
# Rows whose board runs Reno: the flight grows in slow start without HyStart, which would
# take the late ACKs of a timeout for a rising delay and end slow start itself, setting
# ssthresh where an undo is checked.
RENO = ("reordering_clamp", "frto", "dsack_undo")
# Send buffers for the rows that need more than the default's ~150 segments of 1000 bytes:
# the clamp's flight of 135 and the write still queued behind it.
WMEM = {"reordering_clamp": "4096 16384 786432"}
# Metrics of a route to the peer (Debian's ip sets them) for the rows that need them: the
# clamp's peer answers hundreds of segments in wall time, and an RTO of a few hundred
# milliseconds would take a busy host's pause for loss.
ROUTE = "192.0.2.1 dev eth0"
ROUTE_METRICS = {"reordering_clamp": "rto_min 1s"}
INFO = re.compile(r"^info 0 (.*)$", re.M)


def run_row(r, sh, f, row, port, iface):
	nbytes, options, check = ROWS[row]
	said, status = sh.run("echo " + ("reno" if row in RENO else "cubic") +
		" > /proc/sys/net/ipv4/tcp_congestion_control")
	f.check(status == 0, f"{row}: the congestion control was not set:\n{said}")
	wmem = "/proc/sys/net/ipv4/tcp_wmem"
	kept = sh.run(f"busybox cat {wmem}")[0].splitlines()[-1]
	if row in WMEM:
		said, status = sh.run(f"echo {WMEM[row]} > {wmem}")
		f.check(status == 0, f"{row}: tcp_wmem was not set:\n{said}")
	if row in ROUTE_METRICS:
		said, status = sh.run(f"/bin/ip route add {ROUTE} {ROUTE_METRICS[row]}")
		f.check(status == 0, f"{row}: the route to the peer was not added:\n{said}")
	try:
		run_connection(r, sh, f, row, port, iface)
	finally:
		sh.run(f"echo {kept} > {wmem}")
		if row in ROUTE_METRICS:
			sh.run(f"/bin/ip route del {ROUTE}")


def run_connection(r, sh, f, row, port, iface):
	import rig
	nbytes, options, check = ROWS[row]
	if nbytes is None:
		sh.run(f"tcp_tool listen {port} 0 1 info {options} > /tmp/{row}.out 2>&1 & true")
		started = sh.board_time()
		sh.until(lambda now, said: "listening" in said or now > started + 10,
			command=f"busybox cat /tmp/{row}.out")
	peer = subprocess.Popen(["ip", "netns", "exec", r.namespace, sp_python(), __file__,
		"--inner", row, "--iface", iface, "--port", str(port)],
		stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
	ready = peer.stdout.readline()
	if nbytes is not None:
		out, status = sh.run(f"tcp_tool connect 192.0.2.1 {port} {nbytes} 1 info {options}",
			timeout=TIMEOUT)
	try:
		said, _ = peer.communicate(timeout=rig.host_speed.seconds(TIMEOUT))
	except subprocess.TimeoutExpired:
		peer.kill()
		said, _ = peer.communicate()
	said = ready + said
	if nbytes is None:
		# The tool gives up after 30 s of its own without progress.
		started = sh.board_time()
		_, out = sh.until(lambda now, said: "info 0" in said or "error" in said or
			now > started + 35, command=f"busybox cat /tmp/{row}.out")
		status = 0
	before = f.count
	m = INFO.search(out)
	words = m.group(1).split() if m else []
	info = {k: int(v) for k, v in zip(words[::2], words[1::2])}
	f.check(m is not None and status == 0, f"{row}: the board's end failed:\n{out}")
	segs = sp.capture_connection(r.path("eth0.pcap"), "192.0.2.2", port)
	if check in SAID_CHECKED:
		check(f, segs, info, out)
	else:
		check(f, segs, info)
	if f.count != before or os.environ.get("VEMLO_SHOW_SEGMENTS"):
		print(f"{row}: board said:\n{out}\npeer said:\n{said}\nsegments:")
		for s in segs:
			ts = s.option(8)
			print(f"  {s.stamp:.4f} {s.direction} {s}" +
				(f" ts {ts.hex()}" if ts else ""))


def sp_python():
	import rig
	return rig.SYSTEM_PYTHON


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board")
	ap.add_argument("--kernel", help="vemlo-tulip-peer.elf")
	ap.add_argument("--rows", default=",".join(ROWS))
	ap.add_argument("--inner", help=argparse.SUPPRESS)
	ap.add_argument("--iface", help=argparse.SUPPRESS)
	ap.add_argument("--port", type=int, help=argparse.SUPPRESS)
	args = ap.parse_args()
	if args.inner:
		inner(args.inner, args.iface, args.port)
		return 0
	import rig
	from verdicts import Failures
	rows = args.rows.split(",")
	rig.require_host_peer("nft")
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "tcp_recovery_" + "_".join(rows)) as r:
		tap = r.tap("eth0")
		# The scripted peer answers in wall time: a board second of four wall seconds (up
		# to four times more as the host is slower than an idle one) keeps a busy host's
		# late answer from looking like loss to the board's timers.
		scale = round(PEER_SCALE * min(rig.host_speed.factor(), 4))
		sh = r.start_shell(args.kernel, f, realtime=scale, timeout=TIMEOUT)
		for k, row in enumerate(rows):
			run_row(r, sh, f, row, BASE_PORT + k, tap)
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
