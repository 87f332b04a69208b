"""A scripted TCP peer: one connection with the board whose every segment the script chooses,
and the board's segments collected for checking one by one.

The peer runs in the rig's namespace under the system interpreter (scapy belongs to it):

	from scripted_peer import ScriptedPeer
	p = ScriptedPeer(iface, board="192.0.2.2", port=7400, mss=1000, sack=True)
	p.accept()			# the board connects to port 7400: SYN, our SYN-ACK, its ACK
	# or p.connect()		# we connect to the board's listener on port 7400
	first = p.wait(lambda s: s.length > 0)	# the board's first data segment
	p.ack(1000, sack=[(2000, 5000)])	# ACK of board offset 1000 with one SACK block
	p.send(b"hello")		# our data at our next offset (split at the MSS)
	p.receive_all(lambda seg, seen: LOST if seg.off == 0 and not seen else 0)
					# a receiver that loses the first copy of offset 0,
					# to the board's FIN (answered with ours)
	p.finish()			# our FIN (receive_all sends it after the board's)
	p.close()			# or p.reset() first

The options of our SYN or SYN-ACK are the constructor's (mss, sack, timestamps, wscale,
window, isn); with timestamps every segment carries them, echoing the board's value from
its SYN or from the segment last given to p.echo(seg) (receive_all follows RFC 7323).

Sequence numbers in the interface are offsets into each side's stream (0 is the first byte
after the SYN) and are taken modulo 2**32, so blocks below the stream, wrapped or beyond what
was sent can be written as plain numbers. p.segments holds every board segment of the
connection in arrival order (Segment: off, end, ack, flags, window, sack, payload);
p.mark() and p.since(mark) give the ones after a point, p.wait(pred, timeout) the first new
one that satisfies pred (None when none comes within timeout seconds: the bound is only a
limit, the checks are on what arrived). Every timeout is in seconds of an idle host,
stretched at the host's measured pace (host_speed).

The host's own stack knows nothing of the connection and would reset it, so the peer drops
the host's outgoing resets with an nftables table of its own (its own segments leave by a
packet socket, past that hook). Segment, pcap_segments(), capture_connection(),
retransmissions(), rtt_samples() and sacked_ranges_resent() need no scapy: the driver
outside the namespace reads the board's capture with them, whose order is the board's own
and whose stamps are its virtual time."""
import os
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
import rig  # noqa: E402

MOD = 1 << 32
FIN, SYN, RST, PSH, ACK = 0x01, 0x02, 0x04, 0x08, 0x10
NFT_TABLE = "scripted_peer"
LOST = -1		# a fate of receive_all: the segment is discarded


def seq_before(a, b):
	"""a comes before b in sequence space."""
	return ((a - b) % MOD) >= (1 << 31)


class Segment:
	"""One TCP segment of an IPv4 frame (Ethernet or bare IP), with the sequence numbers raw
	(seq, ack_seq, sack as absolute) and, once a connection assigns its bases, as stream
	offsets (off, end, ack, sack_offsets)."""

	def __init__(self, frame, stamp=None, direction=None):
		ip = 14 if frame[12:14] == b"\x08\x00" else 0
		ihl = (frame[ip] & 15) * 4
		total = struct.unpack(">H", frame[ip + 2:ip + 4])[0]
		t = ip + ihl
		self.src = ".".join(map(str, frame[ip + 12:ip + 16]))
		self.dst = ".".join(map(str, frame[ip + 16:ip + 20]))
		self.sport, self.dport, self.seq, self.ack_seq = struct.unpack(">HHII", frame[t:t + 12])
		doff = (frame[t + 12] >> 4) * 4
		self.flags = frame[t + 13]
		self.window = struct.unpack(">H", frame[t + 14:t + 16])[0]
		self.option_bytes = bytes(frame[t + 20:t + doff])
		self.options = parse_options(self.option_bytes)
		self.payload = bytes(frame[t + doff:ip + total])
		self.stamp = stamp
		self.direction = direction
		self.sack = []
		for kind, value in self.options:
			if kind == 5:
				self.sack = [struct.unpack(">II", value[i:i + 8]) for i in range(0, len(value) - 7, 8)]
		self.length = len(self.payload) + (1 if self.flags & SYN else 0) + (1 if self.flags & FIN else 0)
		self.off = self.end = self.ack = None
		self.sack_offsets = []

	def rebase(self, own_base, other_base):
		"""Offsets: own_base is the sequence of the sender's first stream byte, other_base the
		receiver's (for ack and SACK)."""
		self.off = (self.seq - own_base) % MOD
		if self.off >= (1 << 31):
			self.off -= MOD
		self.end = self.off + self.length
		self.ack = ((self.ack_seq - other_base) % MOD) if self.flags & ACK else None
		self.sack_offsets = [((l - other_base) % MOD, (r - other_base) % MOD) for l, r in self.sack]
		return self

	@property
	def tsval(self):
		"""The sender's timestamp value, or None without the option."""
		ts = self.option(8)
		return struct.unpack(">I", ts[:4])[0] if ts else None

	def option(self, kind):
		return next((v for k, v in self.options if k == kind), None)

	def __repr__(self):
		names = "".join(c for c, bit in zip("FSRPA", (FIN, SYN, RST, PSH, ACK)) if self.flags & bit)
		where = f"{self.off}+{len(self.payload)}" if self.off is not None else f"seq {self.seq}"
		ack = self.ack if self.off is not None else self.ack_seq
		sack = f" sack {self.sack_offsets or self.sack}" if self.sack else ""
		return f"<{self.src}:{self.sport} {names} {where} ack {ack} win {self.window}{sack}>"


def parse_options(raw):
	"""(kind, value) of each option of a TCP header."""
	out, i = [], 0
	while i < len(raw):
		kind = raw[i]
		if kind == 0:
			break
		if kind == 1:
			i += 1
			continue
		if i + 1 >= len(raw) or raw[i + 1] < 2:
			break
		out.append((kind, raw[i + 2:i + raw[i + 1]]))
		i += raw[i + 1]
	return out


def pcap_segments(path, port=None):
	"""The IPv4 TCP segments of a pcap file (the board's capture: stamps in virtual time),
	in order; with port, only those to or from it."""
	out = []
	for stamp, frame in rig.read_pcap_stamped(path):
		if len(frame) < 54 or frame[12:14] != b"\x08\x00" or frame[23] != 6:
			continue
		s = Segment(frame, stamp)
		if port is None or port in (s.sport, s.dport):
			out.append(s)
	return out


def capture_connection(path, board, port):
	"""The segments of the connection on port in the board's capture, in the board's order,
	with offsets; each has direction "board" (sent by it) or "peer". The last connection on
	the port is taken, from the first copy of its SYN."""
	segs = pcap_segments(path, port)
	syns = [s for s in segs if s.flags & SYN and not s.flags & ACK]
	if not syns:
		return []
	last = syns[-1]
	first = next(s for s in syns if (s.sport, s.seq) == (last.sport, last.seq))
	segs = segs[segs.index(first):]
	isn = {}
	for s in segs:
		s.direction = "board" if s.src == board else "peer"
		if s.flags & SYN:
			isn.setdefault(s.direction, s.seq)
	if len(isn) < 2:
		return []
	for s in segs:
		other = "peer" if s.direction == "board" else "board"
		s.rebase(isn[s.direction] + 1, isn[other] + 1)
	return segs


def retransmissions(segs, controls=False):
	"""The board's data segments that carry bytes it had sent before, in order; with
	controls, SYN and FIN count as the sequence they take, so a SYN or FIN sent again is
	one too (what the board's own count of retransmissions counts)."""
	out, sent_to = [], -1 if controls else 0
	for s in segs:
		end = s.end if controls else s.off + len(s.payload)
		if s.direction != "board" or end <= s.off or (s.off < 0 and not controls):
			continue
		if s.off < sent_to:
			out.append(s)
		sent_to = max(sent_to, end)
	return out


def rtt_samples(segs):
	"""Seconds of board time from each board data segment sent once to the first peer ACK
	that covers it, cumulatively or by a SACK block; a range sent again measures nothing
	(Karn)."""
	pending, out, sent_to = [], [], 0	# pending: sent once, not yet covered, in order
	for s in segs:
		if s.direction == "peer" and s.ack is not None:
			covered = [p for p in pending if p.end_data <= s.ack or any(
				l <= p.off and p.end_data <= r for l, r in s.sack_offsets)]
			out += [s.stamp - p.stamp for p in covered]
			pending = [p for p in pending if p not in covered]
		elif s.direction == "board" and s.payload and s.off >= 0:
			s.end_data = s.off + len(s.payload)
			if s.off < sent_to:
				pending = [p for p in pending if p.end_data <= s.off or s.end_data <= p.off]
			else:
				pending.append(s)
			sent_to = max(sent_to, s.end_data)
	return out


def sacked_ranges_resent(segs, age=0.0):
	"""The board's retransmissions (in capture_connection()'s segments) that overlap a
	range the peer had SACKed at least age seconds of board time before; blocks under the
	cumulative ACK are forgotten."""
	sacked, pending, una, sent_to, bad = [], [], 0, 0, []
	for s in segs:
		while pending and pending[0][0] <= s.stamp - age:
			sacked = merge_range(sacked, pending.pop(0)[1])
		if s.direction == "peer":
			una = max(una, s.ack or 0)
			pending += [(s.stamp, b) for b in s.sack_offsets if una < b[1] and b[0] < b[1]]
			sacked = [b for b in sacked if b[1] > una]
		elif s.payload and s.off >= 0:
			end = s.off + len(s.payload)
			if s.off < sent_to and any(l < end and s.off < r for l, r in sacked):
				bad.append(s)
			sent_to = max(sent_to, end)
	return bad


def merge_range(ranges, new):
	"""Sorted, disjoint ranges with new merged in."""
	out = []
	left, right = new
	for l, r in sorted(ranges):
		if r < left or l > right:
			out.append((l, r))
		else:
			left, right = min(l, left), max(r, right)
	out.append((left, right))
	return sorted(out)


# The listening socket's buffer: a few seconds of the board's segments at full speed. The
# packet socket's own (64 KiB as scapy sets it) holds a few dozen, and a script descheduled
# on a busy host for a moment would miss the board's segments it then waits for.
LISTEN_BUFFER = 16 << 20
SO_RCVBUFFORCE = 33


def listening_socket(iface, bpf):
	"""A packet socket that receives the frames bpf selects on iface as bytes, with a
	buffer that outlasts the script's pauses (root may exceed the host's rmem_max)."""
	import socket
	from scapy.all import conf
	listen = conf.L2listen(iface=iface, filter=bpf)
	listen.ins.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, LISTEN_BUFFER)
	# Only the bytes are wanted (Segment parses them): dissecting every frame into scapy
	# layers would cost the script more than all it does with them.
	listen.LL = conf.raw_layer
	return listen


def block_host_resets():
	"""Drops the resets the host's stack sends for connections it does not know."""
	for rule in rig.host_reset_drop_rules(NFT_TABLE):
		rig.host_speed.run(["nft", rule], 30, check=True, capture_output=True)


class ScriptedPeer:
	"""One connection between the host (this process, through scapy) and the board.

	mss, sack, timestamps and wscale choose the options of our SYN or SYN-ACK (wscale None:
	no window scaling); window is our receive window in bytes; isn our initial sequence."""

	def __init__(self, iface, board, port, mss=1000, sack=True, timestamps=False, wscale=None,
			window=65535, isn=1000000, host_port=None, synack_delay=0.0):
		from scapy.all import AsyncSniffer, conf, getmacbyip
		self.iface, self.board, self.port = iface, board, port
		self.host_port = host_port
		self.synack_delay = synack_delay	# seconds: the board's first RTT sample
		self.mss, self.sack_ok, self.timestamps, self.wscale = mss, sack, timestamps, wscale
		self.window, self.isn = window, isn
		self.board_isn = None
		self.send_mss = mss
		self.snd_nxt = 0		# our next stream offset
		self.fin_sent = False
		self.board_ts = 0
		self.segments = []		# the board's, of this connection
		self.unmatched = []		# the board's, before the connection's ports are known
		self.cond = threading.Condition()
		block_host_resets()
		self.board_mac = getmacbyip(board)
		self.sock = conf.L2socket(iface=iface)
		self.listen = listening_socket(iface, f"tcp and src host {board}")
		listening = threading.Event()
		self.sniffer = AsyncSniffer(opened_socket=self.listen, store=False, prn=self._seen,
			started_callback=listening.set)
		self.sniffer.start()
		# Frames before the sniffer's socket is open are not seen.
		if not listening.wait(rig.host_speed.seconds(10)):
			raise TimeoutError(f"the sniffer did not start on {iface}")

	# --- what the board sends ---

	def _seen(self, pkt):
		seg = Segment(bytes(pkt))
		with self.cond:
			if self._ours(seg):
				self.segments.append(seg.rebase(self.board_isn + 1, self.isn + 1))
			else:
				self.unmatched.append(seg)
			self.cond.notify_all()

	def _ours(self, seg):
		return (self.board_isn is not None and seg.sport == self.board_port and
			seg.dport == self.local_port)

	def mark(self):
		"""A point in the board's segments; since(mark) gives those after it."""
		with self.cond:
			return len(self.segments)

	def since(self, mark):
		with self.cond:
			return list(self.segments[mark:])

	def wait(self, pred, timeout=5, mark=None):
		"""The first board segment after mark (default: from now) that satisfies pred, or None
		after timeout seconds."""
		start = self.mark() if mark is None else mark
		limit = rig.host_speed.Deadline(timeout)
		with self.cond:
			while True:
				for seg in self.segments[start:]:
					if pred(seg):
						return seg
				start = len(self.segments)
				left = limit.left()
				if left <= 0:
					return None
				self.cond.wait(min(left, 1.0))

	def wait_data_through(self, offset, timeout=10, mark=None):
		"""Waits until the board has sent its stream up to offset (exclusive) since mark."""
		return self.wait(lambda s: s.length > 0 and s.end >= offset, timeout, mark)

	# --- opening ---

	def _syn_options(self):
		opts = [("MSS", self.mss)]
		if self.sack_ok:
			opts.append(("SAckOK", b""))
		if self.timestamps:
			opts.append(("Timestamp", (self._tsval(), self.board_ts)))
		if self.wscale is not None:
			opts += [("NOP", None), ("WScale", self.wscale)]
		return opts

	def _first_unmatched(self, pred, timeout):
		"""The first board segment outside the connection that satisfies pred, waiting up
		to timeout seconds (called with the lock held)."""
		limit = rig.host_speed.Deadline(timeout)
		while True:
			found = next((s for s in self.unmatched if pred(s)), None)
			left = limit.left()
			if found or left <= 0:
				return found
			self.cond.wait(min(left, 1.0))

	def accept(self, timeout=30):
		"""Waits for the board's SYN to our port, answers with our SYN-ACK (synack_delay
		seconds later) and waits for the board's ACK of it; returns the board's SYN."""
		with self.cond:
			syn = self._first_unmatched(lambda s: s.dport == self.port and
				s.flags & (SYN | ACK) == SYN, timeout)
			if syn is None:
				raise TimeoutError(f"no SYN from the board to port {self.port}")
			self.board_isn, self.board_port, self.local_port = syn.seq, syn.sport, self.port
			self._take_syn(syn)
		time.sleep(self.synack_delay)
		self._send(SYN | ACK, seq=self.isn, ack=self.board_isn + 1, options=self._syn_options())
		if not self.wait(lambda s: s.flags & ACK and not s.flags & SYN and s.ack == 0, timeout,
				mark=0):
			raise TimeoutError("the board did not acknowledge our SYN-ACK")
		return syn

	def connect(self, timeout=30):
		"""Sends our SYN to the board's listener, waits for its SYN-ACK and acknowledges it;
		returns the SYN-ACK."""
		self.local_port = self.host_port or 40000 + (self.port % 20000)
		self.board_port = self.port
		# As a real client does, the SYN goes again while no SYN-ACK comes (3 s, doubling):
		# a board busy with a flood may have missed it.
		limit, wait = rig.host_speed.Deadline(timeout), 3.0
		synack = None
		while synack is None and not limit.expired():
			self._send(SYN, seq=self.isn, ack=0, options=self._syn_options())
			with self.cond:
				synack = self._first_unmatched(lambda s: s.sport == self.port and
					s.dport == self.local_port and s.flags & (SYN | ACK) == SYN | ACK,
					min(wait, timeout))
			wait *= 2
		if synack is None:
			raise TimeoutError(f"no SYN-ACK from the board's port {self.port}")
		with self.cond:
			self.board_isn = synack.seq
			self._take_syn(synack)
		self.ack(0)
		return synack

	# --- what we send ---

	def _tsval(self):
		return int(time.monotonic() * 1000) % MOD or 1

	def _take_syn(self, syn):
		mss = syn.option(2)
		self.send_mss = min(self.mss, struct.unpack(">H", mss)[0] if mss else 536)
		self._take_ts(syn)

	def _take_ts(self, seg):
		ts = seg.option(8)
		if ts:
			self.board_ts = struct.unpack(">I", ts[:4])[0]

	def _send(self, flags, seq, ack, options=(), payload=b"", window=None, copies=1):
		from scapy.all import IP, TCP, Ether, Raw
		win = self.window if window is None else window
		if self.wscale is not None and not flags & SYN:
			win >>= self.wscale
		pkt = (Ether(dst=self.board_mac) / IP(dst=self.board) /
			TCP(sport=self.local_port, dport=self.board_port, flags=flags, seq=seq % MOD,
				ack=ack % MOD, window=min(win, 65535), options=list(options)))
		if payload:
			pkt = pkt / Raw(payload)
		# Copies go as the built frame's bytes: building one costs the host far more than
		# sending it, and a burst must not take longer than the board waits.
		frame = bytes(pkt)
		for _ in range(copies):
			self.sock.send(frame)

	def _options(self, sack=(), ts=True):
		opts = []
		if self.timestamps and ts:
			opts += [("NOP", None), ("NOP", None), ("Timestamp", (self._tsval(), self.board_ts))]
		if sack:
			base = self.board_isn + 1
			flat = []
			for left, right in sack:
				flat += [(base + left) % MOD, (base + right) % MOD]
			opts += [("NOP", None), ("NOP", None), ("SAck", tuple(flat))]
		return opts

	def echo(self, seg):
		"""Our timestamps echo seg's from now on (receive_all follows RFC 7323 itself)."""
		self._take_ts(seg)

	def ack(self, to, sack=(), window=None, flags=ACK, copies=1):
		"""A segment without data acknowledging the board's stream up to offset to, with
		SACK blocks (start, end) as board offsets (the first may be a D-SACK); copies
		sends it that many times back to back (duplicate ACKs)."""
		self._send(flags, seq=self.isn + 1 + self.snd_nxt, ack=self.board_isn + 1 + to,
			options=self._options(sack), window=window, copies=copies)

	def send(self, data, offset=None, ack=None, flags=PSH | ACK):
		"""Our data at our stream offset (default: the next one), in segments of at most the
		MSS both sides allow, acknowledging the board's stream up to ack (default: all it
		sent so far in order); flags go on the last segment."""
		at = self.snd_nxt if offset is None else offset
		if ack is None:
			ack = self.received_through()
		step = self.send_mss - (12 if self.timestamps else 0)
		chunks = [data[i:i + step] for i in range(0, len(data), step)] or [b""]
		for k, chunk in enumerate(chunks):
			self._send(flags if k == len(chunks) - 1 else ACK, seq=self.isn + 1 + at,
				ack=self.board_isn + 1 + ack, options=self._options(), payload=chunk)
			at += len(chunk)
		self.snd_nxt = max(self.snd_nxt, at)

	def received_through(self, mark=None):
		"""The end of the board's stream as far as it arrived in order (what a full ACK
		acknowledges), counting the segments before mark (default: all)."""
		with self.cond:
			spans = sorted((s.off, s.end) for s in self.segments[:mark]
				if s.length > 0 and s.off >= 0)
		through = 0
		for left, right in spans:
			if left > through:
				break
			through = max(through, right)
		return through

	def receive_all(self, fate=lambda seg, seen: 0, dsack=True, timeout=60, mark=0, held=(),
			stop=None):
		"""Acts as a receiver that acknowledges every data segment of the board at once: the
		ACK covers the stream in order and SACKs (with sack on) the ranges held above it, the
		newest first (RFC 2018); a duplicate is reported as a D-SACK first block when dsack
		is set; the timestamp echo follows RFC 7323. fate(seg, seen) decides each arrival
		(seen: how many copies of that offset came before): 0 takes it, LOST discards it, a
		positive N holds it back until N more data segments have arrived (reordering; a copy
		that arrives meanwhile takes its place). held gives ranges already received. Starts
		at board segment mark; ends after acknowledging the board's FIN (answered with our
		own), when stop(seg) holds, or after timeout seconds. Returns [(segment, fate)] in
		arrival order."""
		state = {"held": list(held), "late": []}
		log, seen, at, fin_end = [], {}, mark, None
		limit = rig.host_speed.Deadline(timeout)
		while not limit.expired():
			with self.cond:
				if at >= len(self.segments):
					self.cond.wait(min(0.5, limit.left()))
					continue
				seg = self.segments[at]
			at += 1
			if seg.length == 0 or seg.off < 0:
				continue
			verdict = fate(seg, seen.get(seg.off, 0))
			seen[seg.off] = seen.get(seg.off, 0) + 1
			log.append((seg, verdict))
			due = [x for x in state["late"] if x[0] <= 1 or x[1].off == seg.off]
			state["late"] = [(n - 1, s) for n, s in state["late"] if (n, s) not in due]
			for _, late in due:
				self._take(late, state, dsack)
			if verdict == LOST:
				continue
			if verdict > 0:
				state["late"].append((verdict, seg))
				continue
			through = self._take(seg, state, dsack)
			if seg.flags & FIN:
				fin_end = seg.end
			if fin_end is not None and through >= fin_end:
				self.finish(through)
				break
			if stop and stop(seg):
				break
		return log

	def _take(self, seg, state, dsack):
		"""Receives one segment into state and acknowledges it; the new in-order end."""
		held = state["held"]
		duplicate = any(l <= seg.off and seg.end <= r for l, r in held)
		before = held[0][1] if held and held[0][0] <= 0 else 0
		if seg.off <= before:
			self._take_ts(seg)
		held = state["held"] = merge_range(held, (seg.off, seg.end))
		through = held[0][1] if held[0][0] <= 0 else 0
		blocks = [] if not self.sack_ok else [b for b in held if b[0] > through]
		# The block holding the newest data goes first.
		blocks.sort(key=lambda b: not (b[0] <= seg.off < b[1]))
		if duplicate and dsack and self.sack_ok:
			blocks = [(seg.off, seg.end)] + blocks
		self.ack(through, sack=blocks[:3 if self.timestamps else 4])
		return through

	def finish(self, ack=None):
		"""Our FIN after our data, once, acknowledging ack (default: all the board sent in
		order)."""
		if self.fin_sent:
			return
		self.send(b"", ack=ack, flags=FIN | ACK)
		self.snd_nxt += 1
		self.fin_sent = True

	def reset(self):
		self._send(RST | ACK, seq=self.isn + 1 + self.snd_nxt,
			ack=self.board_isn + 1 + self.received_through() if self.board_isn is not None else 0)

	def close(self):
		try:
			self.sniffer.stop()
		except Exception:
			pass
		self.listen.close()
		self.sock.close()
