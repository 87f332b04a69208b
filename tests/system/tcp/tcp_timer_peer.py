#!/usr/bin/env python3
"""TCP's timers seen from the wire: the board runs unpaced (minutes of virtual time pass in
seconds) and the times come from the board's own capture, whose stamps are virtual time.

Rows (--rows, comma-separated):
  syn_backoff  a connect to a blackholed peer (every IPv4 frame dropped in the namespace,
               ARP still answered) sends its SYN at 0 s and again
               at 1, 3, 7, 15, 31 and 63 s, with the same options each time, and fails
               with ETIMEDOUT at 127 s
  retries2     a stream whose peer vanishes mid-transfer (the same blackhole): its head
               segment is retransmitted with the interval doubling each time, 8 times with
               tcp_retries2 8 (102.2 s of retrying at the 200 ms least RTO; lowered from 15
               so that the row takes seconds, the rule being the same), and the call fails
               with ETIMEDOUT one doubled interval after the last
  keepalive    an idle connection with TCP_KEEPIDLE 10, TCP_KEEPINTVL 5, TCP_KEEPCNT 3:
               a probe every 10 s while the host answers; after a partition three probes
               10, 15 and 20 s after the last answer, a RST 5 s later, and ETIMEDOUT
  zero_window  a host that reads nothing for a while: its zero window is probed with the
               interval doubling, every probe answered, and the stream resumes and arrives
               whole once it reads
  fin_wait2    an orphan in FIN-WAIT-2 (the host does not close) with tcp_fin_timeout 3 s
               is listed in /proc/net/tcp as 05 with its time left and is gone after it:
               the host's late FIN gets a RST
  delack       (paced) full segments 100 ms apart to a small fixed receive buffer: once the
               quick ACKs of the start are spent the board's ACKs are delayed, each by 40
               ms (less the part of a tick the segment came into) to 200 ms
  defer_accept (paced) a listener with TCP_DEFER_ACCEPT 5: a host that connects and sends
               only a second later is accepted with its data already waiting"""
import argparse
import collections
import os
import re
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "net"))
sys.path.insert(0, os.path.join(HERE, ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

sys.path.insert(0, HERE)
import stream_peer  # noqa: E402

TIMEOUT = 300
PORT = 5009
PEER = os.path.join(HERE, "stream_peer.py")
ERRNO = os.path.join(HERE, "..", "..", "..", "include", "uapi", "errno.h")
with open(ERRNO) as errno_header:
	# The board's number (MIPS), not the host's.
	ETIMEDOUT = int(re.search(r"X\(ETIMEDOUT, (\d+)\)", errno_header.read()).group(1))
ERROR = re.compile(r"^error (\w+) -(\d+) after (\d+\.\d+) s$", re.M)
TICK = 0.01


Segment = collections.namedtuple("Segment",
	"t src sport dport flags seq ack window length options")


def segments(r):
	"""The IPv4 TCP frames of the board's eth0 capture, stamped in virtual seconds."""
	with open(r.path("eth0.pcap"), "rb") as f:
		data = f.read()
	if len(data) < 24:
		return []
	magic = struct.unpack("<I", data[:4])[0]
	order = "<" if magic in (0xa1b2c3d4, 0xa1b23c4d) else ">"
	scale = 1e-9 if magic in (0xa1b23c4d, 0x4d3cb2a1) else 1e-6
	out, at = [], 24
	while at + 16 <= len(data):
		sec, frac, incl, _ = struct.unpack(order + "IIII", data[at:at + 16])
		frame = data[at + 16:at + 16 + incl]
		at += 16 + incl
		if len(frame) < 54 or frame[12:14] != b"\x08\x00" or frame[23] != 6:
			continue
		ihl = (frame[14] & 15) * 4
		total = struct.unpack(">H", frame[16:18])[0]
		t = 14 + ihl
		sport, dport, seq, ack = struct.unpack(">HHII", frame[t:t + 12])
		off = (frame[t + 12] >> 4) * 4
		out.append(Segment(sec + frac * scale, ".".join(map(str, frame[26:30])), sport, dport,
			frame[t + 13], seq, ack, struct.unpack(">H", frame[t + 14:t + 16])[0],
			total - ihl - off, bytes(frame[t + 20:t + off])))
	return out


def near(a, b, slack=TICK):
	"""Equal within slack plus half a percent: the unpaced board's tick clock may trail the
	capture's clock by a fraction of a percent."""
	return abs(a - b) <= slack + 0.005 * abs(b)


def doubling(gaps, cap=None):
	"""Each gap twice the one before (up to the cap), each within a tick either way."""
	return all(near(b, min(2 * a, cap) if cap else 2 * a, 2 * TICK) for a, b in zip(gaps, gaps[1:]))


class HostPeer:
	"""stream_peer.py serving one connection on port in the rig's namespace."""

	def __init__(self, r, port, total, *options):
		self.process = subprocess.Popen(["ip", "netns", "exec", r.namespace, rig.SYSTEM_PYTHON,
			PEER, "serve", str(port), str(total), "1", *options], stdin=subprocess.PIPE,
			stdout=subprocess.PIPE, text=True)
		self.ready = self.process.stdout.readline().startswith("ready")

	def go(self):
		"""Ends a wait=line or hold=line pause."""
		self.process.stdin.write("go\n")
		self.process.stdin.flush()

	def result(self, timeout=60):
		try:
			text, _ = self.process.communicate(timeout=rig.host_speed.seconds(timeout))
		except subprocess.TimeoutExpired:
			self.process.kill()
			text, _ = self.process.communicate()
		return text

	def kill(self):
		if self.process.poll() is None:
			self.process.kill()
		self.process.communicate()


def capture_shows(r, sh, seen, board_seconds=120):
	"""Waits until seen(segments) holds for the capture so far, or board_seconds of the
	board's time have passed: virtual time runs at no fixed rate against the host's."""
	start = sh.board_time()
	sh.until(lambda now: seen(segments(r)) or now > start + board_seconds)


def start_tool(sh, name, arguments):
	"""tcp_tool in the background, its output in /tmp/NAME.out (kernel messages on the
	console cannot split its lines there)."""
	sh.run(f"tcp_tool {arguments} > /tmp/{name}.out 2>&1 & true")


def tool_output(sh, name, until, board_seconds=400):
	"""The tool's output once it holds until (a regular expression), or once board_seconds
	of the board's time have passed."""
	start = sh.board_time()
	_, out = sh.until(lambda now, out: re.search(until, out, re.M) or
		now > start + board_seconds, f"busybox cat /tmp/{name}.out")
	return out


def board_error(f, what, out):
	"""The (call, error number, seconds after the connect) of the tool's first error."""
	m = ERROR.search(out)
	f.check(m and int(m.group(2)) == ETIMEDOUT, f"{what}: the call did not fail with "
		f"ETIMEDOUT ({ETIMEDOUT}):\n{out}")
	return (m.group(1), int(m.group(2)), float(m.group(3))) if m else None


def connected_at(segs, port):
	"""When the board's capture saw the host's SYN-ACK on port."""
	synacks = [x.t for x in segs if x.sport == port and x.flags & 0x12 == 0x12]
	return synacks[0] if synacks else None


def retries2(r, sh, f):
	port = PORT + 1
	imp = rig.Impairment(r)
	sh.run("echo 8 > /proc/sys/net/ipv4/tcp_retries2")
	host = HostPeer(r, port, 0, "noshut")
	start_tool(sh, "retries2", f"connect {rig.HOST_V4} {port} 1000000000 1 noshutdown "
		"patience=600")
	try:
		capture_shows(r, sh, lambda segs: sum(x.sport == port and x.ack for x in segs) > 10)
		imp.partition()
		out = tool_output(sh, "retries2", r"^error ")
	finally:
		imp.heal()
		host.kill()
		sh.run("echo 15 > /proc/sys/net/ipv4/tcp_retries2")
	error = board_error(f, "retries2", out)
	segs = segments(r)
	data = [x for x in segs if x.dport == port and x.length > 0]
	sends = collections.Counter(x.seq for x in data)
	head = max(sends, key=sends.get) if sends else None
	times = [x.t for x in data if x.seq == head]
	gaps = [b - a for a, b in zip(times, times[1:])]
	# The limit is a time, 102.2 s from the first send, reckoned at the least RTO: from it
	# the head goes 8 more times; a loaded host's slow answers leave a larger RTO, and as
	# many resends as fit in the same time.
	at_least_rto = len(gaps) > 1 and gaps[1] < 0.4 + TICK
	f.check(len(times) == 9 if at_least_rto else
		len(times) > 2 and times[-1] - times[0] < 102.2,
		f"the head segment was sent {len(times)} times, not once and 8 times again (or, "
		f"from a larger RTO, as often as fits in 102.2 s): at {times}")
	# The first gap runs from the last ACK that re-armed the timer, not from the send.
	f.check(len(gaps) > 2 and gaps[1] >= 0.4 - TICK and doubling(gaps[1:]),
		f"the retransmissions do not back off from the 200 ms least RTO: gaps {gaps}")
	start = connected_at(segs, port)
	if error and start is not None and len(gaps) > 2:
		gave_up = start + error[2]
		f.check(near(gave_up, times[-1] + 2 * gaps[-1], 0.05) and
			gave_up - times[0] >= 102.2 - 0.05,
			f"the call failed {gave_up - times[-1]:.2f} s after the last retransmission and "
			f"{gave_up - times[0]:.2f} s after the first send (expected {2 * gaps[-1]:.2f} s, "
			"and at least the 102.2 s of tcp_retries2 8)")


def keepalive_probes(segs, port):
	"""The indices in segs of the board's keepalive probes on port, and whether the host
	answered each before the next."""
	segs = [x for x in segs if port in (x.sport, x.dport)]
	# Up to the board's RST: what the host sends after it answers no probe.
	resets = [i for i, x in enumerate(segs) if x.dport == port and x.flags & 0x04]
	segs = segs[:resets[0]] if resets else segs
	syn = [x for x in segs if x.dport == port and x.flags & 0x02]
	# A probe repeats the byte before snd_una: here the SYN's sequence number.
	probes = [i for i, x in enumerate(segs) if syn and x.dport == port and
		x.seq == syn[0].seq and x.flags == 0x10 and x.length == 0]
	answered = [any(x.sport == port for x in segs[i + 1:j]) for i, j in
		zip(probes, probes[1:] + [len(segs)])]
	return probes, answered


def keepalive(r, sh, f):
	port = PORT + 2
	imp = rig.Impairment(r)
	host = HostPeer(r, port, 0, "noshut")
	start_tool(sh, "keepalive", f"connect {rig.HOST_V4} {port} 0 1 noshutdown "
		"keepalive=10,5,3 patience=600")
	try:
		capture_shows(r, sh, lambda segs: sum(keepalive_probes(segs, port)[1]) >= 3)
		imp.partition()
		out = tool_output(sh, "keepalive", r"^error ")
	finally:
		imp.heal()
		host.kill()
	error = board_error(f, "keepalive", out)
	segs = [x for x in segments(r) if port in (x.sport, x.dport)]
	probes, answered = keepalive_probes(segs, port)
	t = [segs[i].t for i in probes]
	last = max((k for k, a in enumerate(answered) if a), default=None)
	f.check(last is not None and last >= 1 and
		all(near(b - a, 10) for a, b in zip(t[:last + 1], t[1:last + 1])),
		f"keepalive: probes at {t} ({answered}): not one every 10 s while answered")
	if last is None:
		return
	silent = t[last + 1:]
	answer = max(x.t for x in segs[:probes[last + 1]] if x.sport == port) if silent else 0
	f.check(len(silent) == 3 and near(silent[0] - answer, 10) and near(silent[1] - silent[0], 5)
		and near(silent[2] - silent[1], 5),
		f"keepalive: unanswered probes at {silent}, the last answer at {answer}: expected "
		"three, 10, 15 and 20 s after it")
	rst = [x.t for x in segs if x.dport == port and x.flags & 0x04]
	f.check(len(silent) == 3 and rst and near(rst[0] - silent[2], 5),
		f"keepalive: the RST at {rst} is not 5 s after the last probe {silent[-1:]}")
	start = connected_at(segs, port)
	if error and rst and start is not None:
		f.check(near(start + error[2], rst[0], 0.05),
			f"keepalive: the call failed at {start + error[2]:.2f} s, the RST went at {rst[0]}")


def zero_window_probes(segs, port):
	"""When the host's window first closed, the board's probes of it since, and when the
	host's answers showing it still closed arrived."""
	end, probes, answers, closed = 0, [], [], None
	for x in segs:
		if x.dport == port:
			if x.length:
				end = max(end, x.seq + x.length)
			elif x.flags == 0x10 and x.seq + 1 == end:
				probes.append(x.t)
		else:
			if x.window == 0 and closed is None:
				closed = x.t
			if probes and x.window == 0:
				answers.append(x.t)
	return closed, probes, answers


def probe_gaps(probes, answers):
	"""The probe timer's periods: an answer that still shows a closed window restarts the
	timer, so each period runs from the last answer before the next probe (from the probe
	when none came between). The host's answering time, which a loaded host stretches
	past a whole period, is then no part of it."""
	return [b - max([t for t in answers if a <= t <= b], default=a)
		for a, b in zip(probes, probes[1:])]


def zero_window(r, sh, f):
	port = PORT + 3
	total = 2 << 20
	# The host reads only once the board has probed its closed window five times.
	host = HostPeer(r, port, 0, "wait=line")
	start_tool(sh, "zero_window", f"connect {rig.HOST_V4} {port} {total} 1 patience=600")
	# The first probe waits one RTO, which a loaded host's late ACKs stretch to seconds of
	# the board's time: five doubling probes from 10 s take some 250 s of it.
	capture_shows(r, sh, lambda segs: len(zero_window_probes(
		[x for x in segs if port in (x.sport, x.dport)], port)[1]) >= 5, board_seconds=600)
	host.go()
	out = tool_output(sh, "zero_window", r"^conn 0 |^error ")
	text = host.result()
	f.check(f"received {total} {stream_peer.expected_digest(total)}" in text,
		f"zero_window: the host did not get the whole stream:\n{text}\nboard:\n{out}")
	segs = [x for x in segments(r) if port in (x.sport, x.dport)]
	closed, probes, answers = zero_window_probes(segs, port)
	gaps = probe_gaps(probes, answers)
	f.check(len(probes) >= 4 and closed is not None and probes[0] - closed >= 0.2 - TICK and
		doubling(gaps, 120), f"zero_window: window closed at {closed}, probes at {probes}, answered at "
		f"{answers}: not at least 4 backing off from the 200 ms least RTO")
	resumed = [x.t for x in segs if x.dport == port and x.length and probes and
		x.t > probes[-1]]
	f.check(resumed, "zero_window: no data after the last probe")


def fin_wait2(r, sh, f):
	# 3 s: short waits take the death row's 160 ms calendar, longer ones its 7.5 s wheel.
	port = PORT + 4
	sh.run("echo 3 > /proc/sys/net/ipv4/tcp_fin_timeout")
	# The host's FIN waits until the board has listed the orphan and seen it expire.
	host = HostPeer(r, port, 0, "noshut", "hold=line")
	listing = f"010200C0:{port:04X}"	# 192.0.2.1 as /proc/net/tcp prints it
	# One command line, timed by the board alone: between two commands an unpaced board's
	# clock runs on while the host is slow to type. The time left counts from the host's
	# ACK of the FIN, which the poll (hundredths, at most 3 s) waits for.
	orphaned = f"busybox grep -q '{listing} 05 ' /proc/net/tcp"
	out, _ = sh.run(f"tcp_tool connect {rig.HOST_V4} {port} 1000 1 noread > /tmp/fin_wait2.out "
		f"2>&1; i=0; while [ $i -lt 300 ] && ! {orphaned}; do busybox usleep 10000; "
		"i=$((i + 1)); done; busybox sleep 1; busybox cat /proc/net/tcp; echo @listed; "
		"busybox sleep 3; busybox cat /proc/net/tcp", sh.timeout + 10)
	# state, timer code, ticks left
	seen = [[(w[3], w[5][:2], int(w[5][3:], 16)) for w in map(str.split, part.splitlines())
		if len(w) > 5 and w[2] == listing]
		for part in re.split(r"^@listed\s*$", out, flags=re.M)]
	sh.run("echo 60 > /proc/sys/net/ipv4/tcp_fin_timeout")
	host.go()
	host.result()
	# The host's FIN is on its way when its peer ends: the board records it, and its RST,
	# in its own time.
	capture_shows(r, sh, lambda segs: any(x.dport == port and x.flags & 0x04 for x in segs),
		board_seconds=10)
	f.check(len(seen[0]) == 1 and seen[0][0][:2] == ("05", "03") and
		150 <= seen[0][0][2] <= 230 and seen[1:] == [[]],
		f"fin_wait2: listed as {seen} 1 and 4 s after the close, not as a FIN-WAIT-2 "
		"minisocket (05, timer 03) with about 2 s left and then gone")
	segs = [x for x in segments(r) if port in (x.sport, x.dport)]
	fins = [x.t for x in segs if x.flags & 0x01 and x.sport == port]
	rst = [x.t for x in segs if x.dport == port and x.flags & 0x04]
	f.check(fins and rst and rst[0] > fins[0],
		f"fin_wait2: the host's late FIN (at {fins}) got no RST ({rst})")


def delack(r, sh, f):
	port = PORT + 5
	# Full segments: a short pushed one is acknowledged as soon as the reader takes it.
	host = HostPeer(r, port, 60 * 1448, "chunk=1448", "gap=0.1")
	# A small fixed receive buffer: the window stops growing at once (each step of its
	# growth is acknowledged at once).
	sh.run(f"tcp_tool connect {rig.HOST_V4} {port} 0 1 rcvbuf=8192 > /tmp/delack.out 2>&1",
		timeout=60)
	host.result()
	segs = [x for x in segments(r) if port in (x.sport, x.dport)]
	# Only an ACK of one lone segment tells the delay: the host's sends keep wall time,
	# and two that a busy host sends close together draw the second full segment's quick
	# ACK instead.
	waiting, count, delays = None, 0, []
	for x in segs:
		if x.sport == port and x.length:
			waiting = x.t if waiting is None else waiting
			count += 1
		elif x.dport == port and not x.length and waiting is not None:
			if count == 1:
				delays.append(round(x.t - waiting, 3))
			waiting, count = None, 0
	delayed = [d for d in delays if d > 2 * TICK]
	f.check(len(delayed) >= 10 and all(0.04 - TICK - 0.001 <= d <= 0.2 for d in delayed),
		f"delack: ACK delays {delays}: not at least 10 delayed, each by 40 to 200 ms")


def defer_accept(r, sh, f):
	port = PORT + 6
	start_tool(sh, "defer", f"listen {port} 0 1 deferaccept=5")
	tool_output(sh, "defer", r"^listening")
	host = subprocess.Popen(["ip", "netns", "exec", r.namespace, rig.SYSTEM_PYTHON, PEER,
		"connect", rig.BOARD_V4, str(port), "1000", "wait=1"], stdout=subprocess.PIPE,
		text=True)
	out = tool_output(sh, "defer", r"^conn 0 (sent|error)|^error ")
	host.communicate(timeout=rig.host_speed.seconds(60))
	m = re.search(r"^conn 0 unread (-?\d+)$", out, re.M)
	f.check(m and int(m.group(1)) == 1000, f"defer_accept: accept did not wait for the "
		f"host's 1000 bytes:\n{out}")


def syn_backoff(r, sh, f):
	imp = rig.Impairment(r)
	imp.partition()
	out, status = sh.run(f"busybox date +%s; busybox nc {rig.HOST_V4} {PORT} </dev/null; "
		"busybox date +%s", timeout=TIMEOUT)
	imp.heal()
	f.check("timed out" in out, f"the connect did not time out:\n{out}")
	clock = [int(x) for x in re.findall(r"^(\d+)$", out, re.M)]
	if len(clock) == 2:
		f.check(126 <= clock[1] - clock[0] <= 128,
			f"the connect failed after {clock[1] - clock[0]} s, not 127 s")
	else:
		f.check(False, f"no virtual clock readings around the connect:\n{out}")
	syns = [(x.t, x.options) for x in segments(r) if x.dport == PORT and x.flags & 0x12 == 0x02]
	times = [round(t - syns[0][0], 2) for t, _ in syns] if syns else []
	want = [0, 1, 3, 7, 15, 31, 63]
	# Ticks are 10 ms, and the unpaced board's tick clock may trail the capture's clock
	# by a fraction of a percent.
	f.check(len(times) == len(want) and
		all(abs(a - b) <= 0.05 + 0.005 * b for a, b in zip(times, want)),
		f"SYNs at {times} s, not at {want} s")
	f.check(all(o[:4] == syns[0][1][:4] and len(o) == len(syns[0][1]) for _, o in syns),
		"the retransmitted SYNs changed their options")


ROWS = {
	"syn_backoff": syn_backoff,
	"retries2": retries2,
	"keepalive": keepalive,
	"zero_window": zero_window,
	"fin_wait2": fin_wait2,
	"delack": delack,
	"defer_accept": defer_accept,
}
# Rows whose host end keeps its own time (a pause between writes or before a send) run on a
# paced board, the others unpaced.
PACED = {"delack", "defer_accept"}


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	ap.add_argument("--rows", default="syn_backoff")
	args = ap.parse_args()
	rows = args.rows.split(",")
	if not set(rows) <= set(ROWS) or len({row in PACED for row in rows}) != 1:
		ap.error(f"rows are {', '.join(ROWS)}; paced ones ({', '.join(sorted(PACED))}) "
			"do not mix with the others")
	rig.require_host_peer("nft")
	f = Failures()
	with rig.Rig(args.board, "tcp_timers_" + "_".join(rows)) as r:
		sh = r.start_peer_shell(args.kernel, f, realtime=rows[0] in PACED, timeout=TIMEOUT)
		# The host answers probes (segments outside its window) at most twice a second of
		# its own time, which is far more of the unpaced board's: no limit here.
		r.ns(["sysctl", "-qw", "net.ipv4.tcp_invalid_ratelimit=0"])
		sh.run("busybox mount -t proc proc /proc 2>/dev/null; busybox true")
		for row in rows:
			ROWS[row](r, sh, f)
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
