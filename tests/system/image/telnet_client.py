#!/usr/bin/env python3
"""A scripted telnet client: connects to HOST PORT, refuses every option the server offers
but its echo and go-ahead suppression, and plays STEPS, a JSON list of [pattern, text]
pairs: waits for the pattern (a regular expression over what the server sent so far) and
sends the text. Prints the server's text with the option bytes taken out; status 2 when a
pattern did not come within the time-out (seconds on an idle host, stretched at the host's
measured pace), 3 when the connection was refused.
	telnet_client.py HOST PORT STEPS TIMEOUT"""
import json
import os
import re
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import host_speed  # noqa: E402

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ECHO, SGA = 1, 3


class Session:
	def __init__(self, sock):
		self.sock = sock
		self.text = ""
		self.cursor = 0
		self.pending = b""

	def feed(self, data):
		"""Answers the option requests in data and keeps the rest as text."""
		data = self.pending + data
		self.pending = b""
		out = bytearray()
		i = 0
		while i < len(data):
			byte = data[i]
			if byte != IAC:
				out.append(byte)
				i += 1
				continue
			if i + 1 >= len(data):
				self.pending = data[i:]
				break
			verb = data[i + 1]
			if verb in (DO, DONT, WILL, WONT):
				if i + 2 >= len(data):
					self.pending = data[i:]
					break
				option = data[i + 2]
				if verb == DO:
					self.sock.sendall(bytes([IAC, WONT, option]))
				elif verb == WILL:
					answer = DO if option in (ECHO, SGA) else DONT
					self.sock.sendall(bytes([IAC, answer, option]))
				i += 3
			elif verb == SB:
				end = data.find(bytes([IAC, SE]), i)
				if end < 0:
					self.pending = data[i:]
					break
				i = end + 2
			elif verb == IAC:
				out.append(IAC)
				i += 2
			else:
				i += 2
		self.text += out.decode("latin-1").replace("\r", "")

	def expect(self, pattern, limit):
		"""Waits for the pattern after the last match, within the Deadline limit."""
		regex = re.compile(pattern, re.M)
		while True:
			m = regex.search(self.text, self.cursor)
			if m:
				self.cursor = m.end()
				return True
			left = limit.left()
			if left <= 0:
				return False
			# Short waits, so that a host that gets slower meanwhile stretches the rest.
			self.sock.settimeout(min(left, 1.0))
			try:
				data = self.sock.recv(4096)
			except socket.timeout:
				continue
			except ConnectionResetError:
				return False
			if not data:
				return False
			self.feed(data)


def main():
	host, port, steps, timeout = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3]), \
		float(sys.argv[4])
	try:
		sock = socket.create_connection((host, port), timeout=host_speed.seconds(timeout))
	except ConnectionRefusedError:
		print("telnet: connection refused")
		return 3
	session = Session(sock)
	limit = host_speed.Deadline(timeout)
	for pattern, text in steps:
		if not session.expect(pattern, limit):
			print(session.text)
			print(f"telnet: no {pattern!r}")
			return 2
		sock.sendall(text.encode("latin-1"))
	print(session.text)
	return 0


if __name__ == "__main__":
	sys.exit(main())
