#!/usr/bin/env python3
"""IPsec on the wire: the test image with its address plan installed at boot
(net/xfrm/testing/plan.cpp; null ESP, no integrity check) against a host peer on eth0's
link. The board is 192.0.2.2 and 2001:db8::2, the host 192.0.2.1 and 2001:db8::1; the board's
capture (its own time) is what the rows judge.

Rows (--rows, comma-separated):
  wire     the host's side speaks null ESP through scapy, so no host IPsec is needed:
           echo requests in transport mode come back as ESP with SPI 0x1001 and sequence
           numbers rising by one; a replayed packet draws no answer and is counted as a
           replay; in tunnel mode the inner packet runs between 203.0.113.1 and
           198.51.100.2; ESP in UDP to port 4500 reaches the inner socket, a keep-alive
           byte reaches nobody, a datagram behind the non-ESP marker and one too short for
           ESP reach the 4500 socket; a block policy fails sendto with EPERM; without a state and with larval
           drop on packets vanish, counted; with it off 101 are held and leave once the key
           manager has answered, the 102nd fails; ESP required from 192.0.2.8 drops its plain
           datagrams, ESP optional from 192.0.2.9 lets them pass; a socket's own policy
           beats the global one for that socket only
  host     the host's own IPsec (ip xfrm, null cipher) mirrors the transport SAs: ping and
           a TCP stream both ways pass, and the wire carries only ESP with the plan's SPIs
           and sequence numbers rising by one; skipped when the host kernel lacks ESP or
           the null cipher
  wire6    the wire row over IPv6 (SPIs 0x6001/0x6002, tunnel 0x7001/0x7002 between
           2001:db8:1::2 and 2001:db8:2::1, block, larval drop, hold queue, required and
           optional ESP, socket policies), without ESP in UDP, which is IPv4's alone
  host6    the host row over IPv6"""
import argparse
import ipaddress
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "net"))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "tcp"))
import rig  # noqa: E402
import stream_peer  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120


class Plan:
	"""One family's side of the board's address plan (net/xfrm/testing/plan.cpp)."""
	def __init__(self, v6, board, host, board_inner, host_inner, spis, negotiated, blocked,
			unanswered, required, optional, inner_route, reqid):
		self.v6 = v6
		self.board, self.host = board, host
		self.board_inner, self.host_inner = board_inner, host_inner
		(self.spi_out, self.spi_in, self.spi_tunnel_out, self.spi_tunnel_in) = spis
		self.negotiated, self.spi_negotiated = negotiated, 0x1005
		self.blocked, self.unanswered = blocked, unanswered
		self.required, self.optional = required, optional
		self.inner_route, self.reqid = inner_route, reqid
		self.icmp = 58 if v6 else 1
		self.echo_reply = 129 if v6 else 0

	def arg(self, address):
		"""An address as the board's programs take it: dotted, or 32 hex digits."""
		return ipaddress.ip_address(address).packed.hex() if self.v6 else address


V4 = Plan(False, rig.BOARD_V4, rig.HOST_V4, "198.51.100.2", "203.0.113.1",
	(0x1001, 0x1002, 0x2001, 0x2002), "192.0.2.5", "192.0.2.66", "203.0.113.77",
	"192.0.2.8", "192.0.2.9", "203.0.113.0/24", 1)
V6 = Plan(True, rig.BOARD_V6, rig.HOST_V6, "2001:db8:1::2", "2001:db8:2::1",
	(0x6001, 0x6002, 0x7001, 0x7002), "2001:db8::5", "2001:db8::66", "2001:db8:3::77",
	"2001:db8::8", "2001:db8::9", "2001:db8::/32", 11)
SPI_UDP = 0x1102
COUNTERS = re.compile(r"xfrm plan: (in_replays .*|out_no_states .*)$", re.M)


def checksum(data):
	if len(data) % 2:
		data += b"\0"
	s = sum(struct.unpack(f"!{len(data) // 2}H", data))
	while s >> 16:
		s = (s & 0xFFFF) + (s >> 16)
	return ~s & 0xFFFF


def packed(address):
	return ipaddress.ip_address(address).packed


def ip_packet(src, dst, proto, payload):
	"""An IPv4 or IPv6 packet (by the addresses' family) around payload."""
	if ":" in src:
		return struct.pack("!IHBB16s16s", 6 << 28, len(payload), proto, 64, packed(src),
			packed(dst)) + payload
	head = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 0, 0x4000, 64, proto, 0,
		packed(src), packed(dst))
	return head[:10] + struct.pack("!H", checksum(head)) + head[12:] + payload


def upper_checksum(src, dst, proto, data):
	"""A transport checksum over the IPv6 pseudo-header (IPv4's UDP may leave it 0)."""
	if ":" not in src:
		return 0
	pseudo = packed(src) + packed(dst) + struct.pack("!IxxxB", len(data), proto)
	return checksum(pseudo + data) or 0xFFFF


def echo_request(src, dst, ident, seq):
	v6 = ":" in src
	body = struct.pack("!BBHHH", 128 if v6 else 8, 0, 0, ident, seq) + b"ipsec-echo"
	sum_ = upper_checksum(src, dst, 58, body) if v6 else checksum(body)
	return body[:2] + struct.pack("!H", sum_) + body[4:]


def udp(src, dst, sport, dport, payload):
	data = struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload
	return data[:6] + struct.pack("!H", upper_checksum(src, dst, 17, data)) + data[8:]


def null_esp(spi, seq, next_header, payload):
	"""RFC 4303 framing with the NULL cipher of RFC 2410 and no check value: padding
	1, 2, 3... to a 4-byte boundary, then pad length and next header."""
	pad = (4 - (len(payload) + 2) % 4) % 4
	return struct.pack("!II", spi, seq) + payload + bytes(range(1, pad + 1)) + \
		bytes([pad, next_header])


def ip_of(frame):
	"""(source, destination, protocol, payload) of an IPv4 or IPv6 frame (no extension
	headers), or None."""
	if len(frame) >= 34 and frame[12:14] == b"\x08\x00":
		ip = frame[14:]
		ihl = (ip[0] & 15) * 4
		return (".".join(map(str, ip[12:16])), ".".join(map(str, ip[16:20])), ip[9],
			ip[ihl:int.from_bytes(ip[2:4], "big")])
	if len(frame) >= 54 and frame[12:14] == b"\x86\xdd":
		ip = frame[14:]
		return (str(ipaddress.ip_address(ip[8:24])), str(ipaddress.ip_address(ip[24:40])),
			ip[6], ip[40:40 + int.from_bytes(ip[4:6], "big")])
	return None


def esp_of(frame):
	"""(source, destination, SPI, sequence, next header, payload) of an ESP frame, or
	None."""
	p = ip_of(frame)
	if not p or p[2] != 50 or len(p[3]) < 10:
		return None
	esp = p[3]
	pad = esp[-2]
	return (p[0], p[1], int.from_bytes(esp[0:4], "big"), int.from_bytes(esp[4:8], "big"),
		esp[-1], esp[8:len(esp) - 2 - pad])


def board_esp(r, plan, spi):
	return [e for e in map(esp_of, r.pcap_frames()) if e and e[0] == plan.board and
		e[2] == spi]


def wait_esp(r, plan, spi, count, timeout=60):
	rig.frames_until(r.path("eth0.pcap"), lambda frames: len([e for e in map(esp_of, frames)
		if e and e[0] == plan.board and e[2] == spi]) >= count, timeout)
	return board_esp(r, plan, spi)


BOARD_MAC = None	# read from the board once it runs


def send_script(tap, packets):
	listing = ",".join(f"bytes.fromhex('{p.hex()}')" for p in packets)
	return (f"for p in [{listing}]:\n\tsendp(Ether(dst={BOARD_MAC!r}, "
		f"src={rig.HOST_MACS['eth0']!r})/(IPv6(p) if p[0] >> 4 == 6 else IP(p)), "
		f"iface={tap!r})\nprint('SENT')\n")


def send_ip(r, tap, packets):
	"""Sends raw IPv4 or IPv6 packets from the host's side, framed for the board's link
	address (scapy; a loaded host may be slow to start it)."""
	return "SENT" in r.scapy(send_script(tap, packets), timeout=TIMEOUT)


def ip_sender(r, tap, packets):
	"""The same sending, started now and cued later with sent(): for a board receiver
	that waits in its own time, which must not pass while the host starts scapy."""
	return r.scapy_cued(send_script(tap, packets))


def sent(sender):
	sender.go()
	return "SENT" in sender.result(TIMEOUT)


def counters(sh):
	"""The plan's drop counters, from SysRq 'x' on the board's console."""
	out, _ = sh.run("echo x > /proc/sysrq-trigger")
	values = {}
	for line in COUNTERS.findall(out):
		words = line.split()
		values.update({words[i]: int(words[i + 1]) for i in range(0, len(words) - 1, 2)})
	return values


def transport_echo(f, r, sh, tap, plan):
	"""Three echo requests in ESP, then the second again: three answers, the replay none."""
	ident = 0x5151

	def request(seq):
		return ip_packet(plan.host, plan.board, 50, null_esp(plan.spi_in, seq, plan.icmp,
			echo_request(plan.host, plan.board, ident, seq)))
	packets = [request(seq) for seq in (1, 2, 3)]
	f.check(send_ip(r, tap, packets), "scapy did not send the ESP echo requests")
	replies = wait_esp(r, plan, plan.spi_out, 3)
	f.check(len(replies) == 3, f"ESP answers to 3 echo requests: {replies}")
	f.check([e[3] for e in replies] == list(range(1, len(replies) + 1)),
		f"sequence numbers of the board's ESP do not rise by one from 1: {replies}")
	f.check(all(e[1] == plan.host and e[4] == plan.icmp and e[5][0] == plan.echo_reply and
		int.from_bytes(e[5][4:6], "big") == ident for e in replies),
		f"the ESP answers are not echo replies to the host: {replies}")
	f.check(send_ip(r, tap, [packets[1]]), "scapy did not replay the packet")
	# The next ESP out (a fresh request) must be the 4th answer, with nothing before it.
	f.check(send_ip(r, tap, [request(4)]), "scapy did not send the 4th request")
	replies = wait_esp(r, plan, plan.spi_out, 4)
	f.check(len(replies) == 4 and replies[3][3] == 4 and
		int.from_bytes(replies[3][5][6:8], "big") == 4,
		f"the replayed request was answered, or the 4th was not: {replies}")


def tunnel_echo(f, r, sh, tap, plan):
	inner = ip_packet(plan.host_inner, plan.board_inner, plan.icmp,
		echo_request(plan.host_inner, plan.board_inner, 0x7777, 1))
	inner_proto = 41 if plan.v6 else 4
	f.check(send_ip(r, tap, [ip_packet(plan.host, plan.board, 50,
		null_esp(plan.spi_tunnel_in, 1, inner_proto, inner))]),
		"scapy did not send the tunnelled request")
	replies = wait_esp(r, plan, plan.spi_tunnel_out, 1)
	ok = len(replies) == 1 and replies[0][1] == plan.host and replies[0][4] == inner_proto
	if ok:
		frame = b"\0" * 12 + (b"\x86\xdd" if plan.v6 else b"\x08\x00") + replies[0][5]
		p = ip_of(frame)
		ok = p is not None and p[:3] == (plan.board_inner, plan.host_inner, plan.icmp) and \
			p[3][:1] == bytes([plan.echo_reply])
	f.check(ok, f"no tunnelled echo reply from {plan.board_inner} to {plan.host_inner}: "
		f"{replies}")


def esp_in_udp(f, r, sh, tap):
	host, board = V4.host, V4.board

	def outer(payload):
		return ip_packet(host, board, 17, udp(host, board, 4500, 4500, payload))
	inner = udp(host, board, 4501, 7000, b"inner datagram")
	sender = ip_sender(r, tap, [
		outer(b"\xff"),
		outer(b"\0\0\0\0" + b"key exchange"),
		outer(b"\x01short"),
		outer(null_esp(SPI_UDP, 1, 17, inner))])
	started = sh.start("xfrm_peer encap 4500 7000 4")
	sh.board.expect(r"^listening$", TIMEOUT)
	f.check(sent(sender), "scapy did not send the ESP-in-UDP datagrams")
	out, status = sh.finish(started, TIMEOUT)
	lines = re.findall(r"^udp (\d+) (-?\d+) (\d+) (\S+)$", out, re.M)
	f.check(lines == [("4500", "16", "0", host), ("4500", "6", "1", host),
		("7000", "14", "105", host)],
		f"ESP in UDP: expected the marked datagram and the one too short for ESP on 4500 "
		f"and the inner one on 7000, nothing else:\n{out}")


def plain_receivers(sh, plan, port, count):
	"""Starts the board's plain UDP receiver of the family on port."""
	command = f"xfrm_peer recv6 {port} {count}" if plan.v6 else f"udp_tool recv {port} {count}"
	started = sh.start(command)
	sh.board.expect(r"^listening$", TIMEOUT)
	return started


def senders_of(plan, out):
	if plan.v6:
		return [str(ipaddress.ip_address(bytes.fromhex(h)))
			for h in re.findall(r"^dgram \d+ ([0-9a-f]{32})$", out, re.M)]
	return [m.split(":")[0] for m in re.findall(r"^dgram \d+ \d+ (\S+)$", out, re.M)]


def plain_to_host(plan, p, port):
	return p and p[:3] == (plan.board, plan.host, 17) and p[3][2:4] == port.to_bytes(2, "big")


def policy_outcomes(f, r, sh, tap, plan):
	out, _ = sh.run(f"xfrm_peer send {plan.arg(plan.blocked)} 9 1")
	f.check("sendto -1 x1" in out, f"a block policy: sendto did not fail with EPERM:\n{out}")
	out, _ = sh.run(f"xfrm_peer send {plan.arg(plan.unanswered)} 9 3")
	f.check("sendto 16 x3" in out, f"larval drop: the sends did not look sent:\n{out}")
	# Larval drop stays off until the held packets left: the hold timer's retries look
	# the flow up again under the setting of their moment.
	sent_at = sh.board_time()
	out, _ = sh.run(f"echo 0 > /proc/sys/net/core/xfrm_larval_drop && "
		f"xfrm_peer send-apart {plan.arg(plan.negotiated)} 9 102")
	f.check("sendto 16 x101\nsendto -11 x1" in out,
		f"hold queue: expected 101 sends held and the 102nd refused:\n{out}")
	held = wait_esp(r, plan, plan.spi_negotiated, 101)
	sh.run("echo 1 > /proc/sys/net/core/xfrm_larval_drop")
	# The key manager answers a second after the acquisition: nothing leaves before.
	stamps = [t for t, fr in rig.read_pcap_stamped(r.path("eth0.pcap"))
		if (e := esp_of(fr)) and e[0] == plan.board and e[2] == plan.spi_negotiated]
	f.check(stamps and min(stamps) >= sent_at + 0.9,
		f"held packets left before the key manager's answer: sent at {sent_at} s, "
		f"first ESP at {stamps[:1]} s")
	f.check([e[3] for e in held] == list(range(1, 102)) and
		all(e[1] == plan.negotiated for e in held),
		f"the 101 held packets did not leave in ESP once negotiated: {len(held)} left")
	# A socket's own policy: plain for it alone, refusal for another; the global one for
	# the rest.
	before = len(board_esp(r, plan, plan.spi_out))
	host = plan.arg(plan.host)
	out, _ = sh.run(f"xfrm_peer send {host} 7 1 1,0; xfrm_peer send {host} 7 1 1,1; "
		f"xfrm_peer send {host} 7 1")
	f.check(out.count("sendto 16 x1") == 2 and "sendto -1 x1" in out,
		f"socket policies: expected sent, refused, sent:\n{out}")
	wait_esp(r, plan, plan.spi_out, before + 1)
	frames = [ip_of(fr) for fr in r.pcap_frames()]
	plain = [p for p in frames if plain_to_host(plan, p, 7)]
	f.check(len(plain) == 1, f"the socket with its own allowing policy sent {len(plain)} "
		"plain datagrams, not 1")
	f.check(len(board_esp(r, plan, plan.spi_out)) == before + 1,
		"the socket without a policy of its own did not send through the global ESP policy")
	leaked = [p for p in frames if p and p[1] in (plan.unanswered, plan.blocked)]
	f.check(not leaked, f"blocked or larval-dropped packets reached the wire: {leaked}")
	# Plain datagrams from an address whose ESP is required, and from one where it is
	# optional: only the latter's arrive.
	plain = [ip_packet(src, plan.board, 17, udp(src, plan.board, 7002, 7002, b"plan"))
		for src in (plan.required, plan.optional, plan.required, plan.optional)]
	sender = ip_sender(r, tap, plain)
	started = plain_receivers(sh, plan, 7002, 4)
	f.check(sent(sender), "scapy did not send the plain datagrams")
	out, _ = sh.finish(started, TIMEOUT)
	f.check(senders_of(plan, out) == [plan.optional] * 2,
		f"inbound templates: expected two datagrams from {plan.optional} only:\n{out}")


def wire_rows(f, r, sh, tap, plan):
	base = counters(sh)
	transport_echo(f, r, sh, tap, plan)
	tunnel_echo(f, r, sh, tap, plan)
	if not plan.v6:
		esp_in_udp(f, r, sh, tap)
	policy_outcomes(f, r, sh, tap, plan)
	now = counters(sh)
	delta = {k: now.get(k, 0) - base.get(k, 0) for k in now}
	f.check(delta.get("in_replays") == 1, f"replays counted: {delta}")
	f.check(delta.get("out_no_states") == 3, f"larval drops counted: {delta}")
	f.check(delta.get("out_hold_drops") == 1, f"hold-queue drops counted: {delta}")
	f.check(delta.get("out_pol_block") == 2, f"blocked sends counted: {delta}")
	f.check(delta.get("in_tmpl_mismatch", 0) + delta.get("in_no_states", 0) == 2,
		f"the plain datagrams where ESP is required were not counted: {delta}")
	# Between the board and the host only ESP, the host's datagrams to the encapsulation
	# port and the one datagram of the socket with its own allowing policy.
	between = [p for p in map(ip_of, r.pcap_frames())
		if p and {p[0], p[1]} == {plan.board, plan.host}]
	plain = [p for p in between if p[2] != 50 and not (p[0] == plan.host and p[2] == 17 and
		p[3][2:4] == (4500).to_bytes(2, "big")) and not plain_to_host(plan, p, 7)]
	f.check(not plain, f"plain packets between the board and the host: {plain}")


def mirror_plan(r, plan):
	"""The host's own IPsec with the plan's transport SAs and policies, the other way
	round; skips the test when the host kernel has no ESP or no null cipher."""
	reqid = str(plan.reqid)

	def state(src, dst, spi):
		return ["ip", "xfrm", "state", "add", "src", src, "dst", dst, "proto", "esp", "spi",
			hex(spi), "reqid", reqid, "mode", "transport", "enc", "ecb(cipher_null)", ""]
	p = r.ns(state(plan.board, plan.host, plan.spi_out), check=False)
	if p.returncode != 0:
		rig.skip(f"the host kernel lacks ESP or the null cipher: ip xfrm state add says "
			f"{p.stderr.strip()!r}")
	r.ns(state(plan.host, plan.board, plan.spi_in))
	prefix = 128 if plan.v6 else 32
	for direction, src, dst in (("out", plan.host, plan.board), ("in", plan.board, plan.host)):
		r.ns(["ip", "xfrm", "policy", "add", "src", f"{src}/{prefix}", "dst",
			f"{dst}/{prefix}", "dir", direction, "tmpl", "src", src, "dst", dst, "proto",
			"esp", "reqid", reqid, "mode", "transport"])


def board_listener(sh, plan, port, total):
	"""Starts the board's TCP listener of the family in the background; its output file."""
	command = (f"tcp6_echo serve {port} 1 1" if plan.v6 else
		f"tcp_tool listen {port} {total}")
	sh.run(f"{command} > /tmp/listen.out 2>&1 & true")
	start = sh.board_time()
	sh.until(lambda now, out: "listening" in out or "peer " in out or now > start + 30,
		"busybox cat /tmp/listen.out")


def host_ipsec(f, r, sh, tap, plan):
	ping = ["ping", "-6"] if plan.v6 else ["ping"]
	p = r.ns(ping + ["-c", "3", "-i", "0.5", "-W", "5", plan.board], check=False, timeout=60)
	f.check(p.returncode == 0, f"ping through the host's IPsec:\n{p.stdout}{p.stderr}")
	total = 65536
	board_listener(sh, plan, 7100, total)
	host = r.ns([rig.SYSTEM_PYTHON, os.path.join(HERE, "..", "tcp", "stream_peer.py"),
		"connect", plan.board, "7100", str(total)], check=False, timeout=600)
	want = stream_peer.expected_digest(total)
	line = re.compile(rf"^conn 0 sent {total} {want} received {total} {want}$", re.M)
	f.check(line.search(host.stdout), f"TCP through the host's IPsec (host's end):\n"
		f"{host.stdout}{host.stderr}")
	# The IPv6 listener echoes the stream, so the host's end above is the whole check.
	if not plan.v6:
		start = sh.board_time()
		_, out = sh.until(lambda now, out: "conn 0" in out or "error" in out or
			now > start + 120, "busybox cat /tmp/listen.out")
		f.check(line.search(out), f"TCP through the host's IPsec (board's end):\n{out}")
	between = [p for p in map(ip_of, r.pcap_frames()) if p and
		{p[0], p[1]} == {plan.board, plan.host}]
	f.check(all(p[2] == 50 for p in between),
		"packets between the two left without ESP: "
		f"{sorted(set(p[2] for p in between))}")
	for spi, src in ((plan.spi_out, plan.board), (plan.spi_in, plan.host)):
		seqs = [e[3] for e in map(esp_of, r.pcap_frames()) if e and e[0] == src and
			e[2] == spi]
		f.check(seqs and seqs == list(range(seqs[0], seqs[0] + len(seqs))),
			f"SPI {spi:#x}: sequence numbers do not rise by one: {seqs[:20]}...")


ROWS = {"wire": (V4, wire_rows), "host": (V4, host_ipsec), "wire6": (V6, wire_rows),
	"host6": (V6, host_ipsec)}


def set_up_host(r, tap, rows):
	for alias in (V4.negotiated, V4.required, V4.optional):
		r.ns(["ip", "addr", "add", f"{alias}/32", "dev", tap])
	r.ns(["ip", "addr", "add", f"{V4.host_inner}/32", "dev", "lo"])
	r.ns(["ip", "route", "add", f"{V4.board_inner}/32", "via", V4.board])
	if "host6" in rows:
		for alias in (V6.negotiated, V6.required, V6.optional):
			r.ns(["ip", "-6", "addr", "add", f"{alias}/128", "dev", tap, "nodad"])
		r.ns(["ip", "-6", "addr", "add", f"{V6.host_inner}/128", "dev", "lo"])
		r.ns(["ip", "-6", "route", "add", f"{V6.board_inner}/128", "via", V6.board])
	# The host drops what it has no handler for (the board's ESP to its aliases, its
	# ESP-in-UDP port) without telling the board, so that the wire holds only what the
	# rows send.
	for rule in ("add table inet vemlo_xfrm",
			"add chain inet vemlo_xfrm out { type filter hook output priority 0 ; }",
			"add rule inet vemlo_xfrm out icmp type destination-unreachable drop",
			"add rule inet vemlo_xfrm out icmpv6 type { destination-unreachable, "
			"parameter-problem } drop"):
		r.ns(["nft", rule])
	for row in rows:
		if row.startswith("host"):
			mirror_plan(r, ROWS[row][0])


def set_up_board(f, r, sh, tap):
	rig.run_ok(f, sh, f"ip addr add {V4.board}/24 dev eth0 && ip link set eth0 up && "
		f"ip addr add {V4.board_inner}/32 dev eth0 && "
		f"ip route add {V4.inner_route} via {V4.host}")
	rig.run_ok(f, sh, f"/bin/ip -6 addr add {V6.board}/64 dev eth0 nodad && "
		f"/bin/ip -6 addr add {V6.board_inner}/128 dev eth0 nodad && "
		f"/bin/ip -6 route add {V6.inner_route} via {V6.host}")
	sh.run("busybox test -e /dev/null || busybox mknod -m 666 /dev/null c 1 3")
	global BOARD_MAC
	BOARD_MAC = sh.run("busybox cat /sys/class/net/eth0/address")[0].split()[-1]
	# The link addresses of the host's aliases, fixed: a probe would route to them first
	# and so start the key manager's negotiation before the row does (and neighbour
	# discovery between the two would itself fall under the plan's policies).
	for alias in (V4.host, V4.negotiated, V6.host, V6.negotiated):
		rig.run_ok(f, sh, f"/bin/ip neigh replace {alias} lladdr {rig.HOST_MACS['eth0']} "
			"dev eth0 nud permanent")
	r.ns(["ip", "-6", "neigh", "replace", V6.board, "lladdr", BOARD_MAC, "dev", tap, "nud",
		"permanent"], check=False)


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--kernel", required=True, help="vemlo-tulip-peer-xfrm.elf")
	parser.add_argument("--rows", default="wire")
	args = parser.parse_args()
	rows = args.rows.split(",")
	if any(row not in ROWS for row in rows):
		sys.exit(f"unknown rows in {args.rows!r}: the rows are {', '.join(ROWS)}")
	rig.require_host_peer("nft")
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, f"ipsec_{'_'.join(rows)}") as r:
		# IPv6 on the host's side only where a row has the host's own stack speak it.
		v6 = f"{V6.host}/64" if any(row == "host6" for row in rows) else None
		tap = r.tap("eth0", v6=v6)
		set_up_host(r, tap, rows)
		b = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "128",
			"--max-instructions", "4000000000000"], realtime=True)
		b.expect(r"\] xfrm plan: 9 states and 18 policies installed$", TIMEOUT)
		b.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		set_up_board(f, r, sh, tap)
		for row in rows:
			plan, run = ROWS[row]
			run(f, r, sh, tap, plan)
		r.verdict(f.count == 0)
	sys.exit(1 if f.count else 0)


if __name__ == "__main__":
	main()
