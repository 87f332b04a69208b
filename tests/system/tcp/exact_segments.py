#!/usr/bin/env python3
"""Exact segments from scapy against an open connection: the board (FPU profile, paced)
accepts one connection from the host's own TCP (tcp_tool listen), then the host injects, on
that connection's addresses and ports:
  - a SYN in the window: the board answers with a challenge ACK (ack = the host's next
    sequence) and stays connected;
  - a RST one byte into the window: a challenge ACK again, still connected;
  - a data byte whose timestamp is older than the last one the host sent: dropped by PAWS
    with a duplicate ACK that does not acknowledge the byte;
  - a RST at exactly the next sequence: the board closes, so the host's next data draws a
    reset from a board that no longer knows the connection."""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "net"))
sys.path.insert(0, os.path.join(HERE, ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
PORT = 7300

# Runs in the namespace: a kernel socket opens the connection, scapy sniffs its sequence
# numbers and timestamps and injects the segments; one "name value" line per finding.
PEER = r"""
import socket, threading, time
BOARD, PORT = "%(board)s", %(port)d
got = []
listening = threading.Event()
sn = AsyncSniffer(iface=conf.route.route(BOARD)[0], filter=f"tcp and host {BOARD} and port {PORT}",
	prn=got.append, store=False, started_callback=listening.set)
sn.start()
listening.wait(limit(10))

# Waits for a segment of the board's from got[start] on that satisfies pred; the bound is
# for a segment that never comes, the checks are on what came.
def board_sent(pred, start=0, timeout=30):
	deadline = time.monotonic() + limit(timeout)
	while time.monotonic() < deadline:
		if any(p[IP].src == BOARD and pred(p) for p in got[start:]):
			return True
		time.sleep(0.01)
	return False

s = socket.create_connection((BOARD, PORT), timeout=limit(30))
# The sniffer's copy of the handshake may come after the host's socket has it.
board_sent(lambda p: p[TCP].flags & 0x12 == 0x12)
mine = [p for p in got if p[IP].src != BOARD]
theirs = [p for p in got if p[IP].src == BOARD]
syn = [p for p in mine if p[TCP].flags & 0x02][0]
synack = [p for p in theirs if p[TCP].flags & 0x12 == 0x12][0]
sport = syn[TCP].sport
nxt = syn[TCP].seq + 1
ack = synack[TCP].seq + 1
ts = dict(syn[TCP].options).get("Timestamp", (0, 0))[0]
board_ts = dict(synack[TCP].options).get("Timestamp", (0, 0))[0]

def pure_ack(p):
	return p[TCP].flags & 0x17 == 0x10

def acks_since(start):
	# Each injected segment draws one answer at once.
	board_sent(pure_ack, start)
	return [p for p in got[start:] if p[IP].src == BOARD and pure_ack(p)]

def inject(flags, seq, payload=b"", tsval=None):
	start = len(got)
	opts = [("NOP", None), ("NOP", None), ("Timestamp", (tsval, board_ts))] if tsval else []
	send(IP(dst=BOARD)/TCP(sport=sport, dport=PORT, flags=flags, seq=seq, ack=ack,
		window=65535, options=opts)/payload, verbose=0)
	return acks_since(start)

a = inject("S", nxt + 10)
print("syn_challenge", sum(1 for p in a if p[TCP].ack == nxt))
a = inject("R", nxt + 1)
print("rst_challenge", sum(1 for p in a if p[TCP].ack == nxt))
paws = len(got)
a = inject("PA", nxt, b"X", tsval=(ts - 100000) & 0xffffffff or 1)
print("paws_dup_ack", sum(1 for p in a if p[TCP].ack == nxt))
send(IP(dst=BOARD)/TCP(sport=sport, dport=PORT, flags="R", seq=nxt, ack=ack, window=65535),
	verbose=0)
start = len(got)
try:
	s.send(b"hello")
	board_sent(lambda p: p[TCP].flags & 0x04, start)
	s.recv(10)
except OSError:
	pass
print("reset_after_exact_rst", sum(1 for p in got[start:] if p[IP].src == BOARD and
	p[TCP].flags & 0x04))
# Until the end: a delayed ACK of the byte would come late.
print("paws_accepted", sum(1 for p in got[paws:] if p[IP].src == BOARD and pure_ack(p) and
	p[TCP].ack == nxt + 1))
sn.stop()
"""


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = ap.parse_args()
	rig.require_host_peer()
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "tcp_exact_segments") as r:
		sh = r.start_peer_shell(args.kernel, f, timeout=TIMEOUT)
		# One byte, then a minute of silence: an established, quiet connection.
		sh.run(f"tcp_tool listen {PORT} 2 1 wsize=1 pause=60000 > /tmp/listen.out 2>&1 & true")
		started = sh.board_time()
		sh.until(lambda now, said: "listening" in said or now > started + 10,
			command="busybox cat /tmp/listen.out")
		out = r.scapy(PEER % {"board": rig.BOARD_V4, "port": PORT}, timeout=60)
		found = dict(line.split() for line in out.splitlines() if len(line.split()) == 2)
		want = {"syn_challenge": "1", "rst_challenge": "1", "paws_dup_ack": "1",
			"paws_accepted": "0", "reset_after_exact_rst": "1"}
		for name, value in want.items():
			f.check(found.get(name) == value if value == "0" else
				int(found.get(name, "0")) >= int(value),
				f"{name}: expected {value}, got {found.get(name)} (peer said:\n{out})")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
