#!/usr/bin/env python3
"""The host's end of the TCP stream tests, run in the rig's namespace by tcp_peer.py:

	stream_peer.py serve PORT BYTES COUNT [OPTION...]	accepts COUNT connections on PORT
	stream_peer.py connect ADDR PORT BYTES [OPTION...]	one connection to ADDR:PORT
	stream_peer.py drain PORT		accepts connections one after another, reads
						each to its end and only then closes it, so
						the board's FIN comes first

Options: delack (the connection leaves quick-ACK mode, TCP_QUICKACK 0: the host then delays
its ACKs, as a peer does once a connection has settled, instead of answering each of the
board's first segments at once); noshut (no shutdown after sending: the host's side stays
open until the board's FIN); wait=S (S seconds between the connection and the first send
or read: the board's data fills the host's window meanwhile); hold=S (S seconds between
the board's FIN and the close); wait=line and hold=line wait instead for a line on standard
input, which the driver sends when the board's own clock says so; chunk=N (bytes per send, default 65536); gap=S (S seconds
between sends); timeout=S (the socket's time-out, default 60). Every time-out is one on an
idle host, stretched by the host's measured speed (host_speed, on the driver's board).

Each connection sends BYTES of the stream pattern (the board's tcp_tool makes the same),
shuts its send side and reads to the end, hashing every byte; it prints
"conn K sent N SHA256 received N SHA256", or "conn K error WHAT" (a reset, a time-out)."""
import hashlib
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import host_speed  # noqa: E402

BLOCK = 2048
BASE = bytes((i * 131) & 255 for i in range(BLOCK))
TABLES = [bytes(x ^ b for x in range(256)) for b in range(256)]


def pattern(start, length):
	"""Bytes start..start+length of the stream: byte i is (131 i) ^ (i >> 11), low 8 bits."""
	out = bytearray()
	at = start
	while at < start + length:
		block = at // BLOCK
		chunk = BASE.translate(TABLES[block & 255])
		lo = at - block * BLOCK
		take = min(BLOCK - lo, start + length - at)
		out += chunk[lo:lo + take]
		at += take
	return bytes(out)


def expected_digest(length):
	h = hashlib.sha256()
	for at in range(0, length, 1 << 16):
		h.update(pattern(at, min(1 << 16, length - at)))
	return h.hexdigest()


def parse_options(words):
	opts = {"delack": False, "noshut": False, "wait": 0.0, "hold": 0.0, "gap": 0.0,
		"chunk": 65536.0, "timeout": 60.0}
	for w in words:
		name, _, value = w.partition("=")
		if name not in opts or (not value) != isinstance(opts[name], bool):
			sys.exit(f"stream_peer.py: unknown option {w}")
		opts[name] = True if not value else value if value == "line" else float(value)
	return opts


def pause(how):
	if how == "line":
		sys.stdin.readline()
	else:
		time.sleep(how)


def run(k, s, total, results, opts):
	s.settimeout(host_speed.seconds(opts["timeout"]))
	if opts["delack"]:
		s.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 0)
	pause(opts["wait"])
	sent_hash, recv_hash = hashlib.sha256(), hashlib.sha256()
	sent = received = 0
	error = None
	step = int(opts["chunk"])

	def sender():
		nonlocal sent, error
		try:
			while sent < total:
				chunk = pattern(sent, min(step, total - sent))
				s.sendall(chunk)
				sent_hash.update(chunk)
				sent += len(chunk)
				time.sleep(opts["gap"])
			if not opts["noshut"]:
				s.shutdown(socket.SHUT_WR)
		except OSError as e:
			error = error or f"send {e.__class__.__name__}"

	t = threading.Thread(target=sender)
	t.start()
	try:
		while True:
			data = s.recv(1 << 16)
			if not data:
				break
			recv_hash.update(data)
			received += len(data)
	except OSError as e:
		error = error or f"recv {e.__class__.__name__}"
	t.join(host_speed.seconds(120))
	if not error:
		pause(opts["hold"])
	s.close()
	if error:
		results[k] = f"conn {k} error {error} sent {sent} received {received}"
	else:
		results[k] = (f"conn {k} sent {sent} {sent_hash.hexdigest()} "
			f"received {received} {recv_hash.hexdigest()}")


def drain(port):
	ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
	ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
	ls.bind(("0.0.0.0", port))
	ls.listen(8)
	print("ready", flush=True)
	while True:
		s, _ = ls.accept()
		while s.recv(1 << 16):
			pass
		s.close()


def main():
	mode = sys.argv[1]
	results = {}
	threads = []
	if mode == "drain":
		drain(int(sys.argv[2]))
	if mode == "serve":
		port, total, count = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
		opts = parse_options(sys.argv[5:])
		ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
		ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
		ls.bind(("0.0.0.0", port))
		ls.listen(16)
		ls.settimeout(host_speed.seconds(120))
		print("ready", flush=True)
		for k in range(count):
			s, _ = ls.accept()
			threads.append(threading.Thread(target=run, args=(k, s, total, results, opts)))
			threads[-1].start()
	else:
		addr, port, total = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
		opts = parse_options(sys.argv[5:])
		s = socket.create_connection((addr, port), timeout=host_speed.seconds(30))
		threads.append(threading.Thread(target=run, args=(0, s, total, results, opts)))
		threads[-1].start()
	limit = host_speed.Deadline(600)
	for t in threads:
		t.join(limit.left())
	for k in sorted(results):
		print(results[k], flush=True)


if __name__ == "__main__":
	main()
