#!/usr/bin/env python3
"""IPsec on the wire: the test image with its address plan installed at boot
(net/xfrm/testing/plan.cpp; null ESP, no integrity check) against a host peer on eth0's
link. The board is 192.0.2.2, the host 192.0.2.1; the board's capture (its own time) is
what the rows judge.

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
           the null cipher"""
import argparse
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
BOARD, HOST = rig.BOARD_V4, rig.HOST_V4
BOARD_INNER, HOST_INNER = "198.51.100.2", "203.0.113.1"
SPI_OUT, SPI_IN, SPI_UDP, SPI_TUNNEL_OUT, SPI_TUNNEL_IN = 0x1001, 0x1002, 0x1102, 0x2001, 0x2002
NEGOTIATED, SPI_NEGOTIATED = "192.0.2.5", 0x1005
BLOCKED, UNANSWERED = "192.0.2.66", "203.0.113.77"
REQUIRED, OPTIONAL = "192.0.2.8", "192.0.2.9"
COUNTERS = re.compile(r"xfrm plan: (in_replays .*|out_no_states .*)$", re.M)


def checksum(data):
	if len(data) % 2:
		data += b"\0"
	s = sum(struct.unpack(f"!{len(data) // 2}H", data))
	while s >> 16:
		s = (s & 0xFFFF) + (s >> 16)
	return ~s & 0xFFFF


def ipv4(src, dst, proto, payload):
	head = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 0, 0x4000, 64, proto, 0,
		bytes(map(int, src.split("."))), bytes(map(int, dst.split("."))))
	return head[:10] + struct.pack("!H", checksum(head)) + head[12:] + payload


def echo_request(ident, seq):
	body = struct.pack("!BBHHH", 8, 0, 0, ident, seq) + b"ipsec-echo"
	return body[:2] + struct.pack("!H", checksum(body)) + body[4:]


def null_esp(spi, seq, next_header, payload):
	"""RFC 4303 framing with the NULL cipher of RFC 2410 and no check value: padding
	1, 2, 3... to a 4-byte boundary, then pad length and next header."""
	pad = (4 - (len(payload) + 2) % 4) % 4
	return struct.pack("!II", spi, seq) + payload + bytes(range(1, pad + 1)) + \
		bytes([pad, next_header])


def esp_of(frame):
	"""(source, destination, SPI, sequence, next header, payload) of an IPv4 ESP frame, or
	None."""
	if len(frame) < 42 or frame[12:14] != b"\x08\x00" or frame[23] != 50:
		return None
	ip = frame[14:]
	ihl = (ip[0] & 15) * 4
	total = int.from_bytes(ip[2:4], "big")
	esp = ip[ihl:total]
	pad = esp[-2]
	return (".".join(map(str, ip[12:16])), ".".join(map(str, ip[16:20])),
		int.from_bytes(esp[0:4], "big"), int.from_bytes(esp[4:8], "big"), esp[-1],
		esp[8:len(esp) - 2 - pad])


def ipv4_of(frame):
	"""(source, destination, protocol, payload) of an IPv4 frame, or None."""
	if len(frame) < 34 or frame[12:14] != b"\x08\x00":
		return None
	ip = frame[14:]
	ihl = (ip[0] & 15) * 4
	return (".".join(map(str, ip[12:16])), ".".join(map(str, ip[16:20])), ip[9],
		ip[ihl:int.from_bytes(ip[2:4], "big")])


def board_esp(r, spi):
	return [e for e in map(esp_of, r.pcap_frames()) if e and e[0] == BOARD and e[2] == spi]


def wait_esp(r, spi, count, timeout=60):
	rig.frames_until(r.path("eth0.pcap"), lambda frames: len([e for e in map(esp_of, frames)
		if e and e[0] == BOARD and e[2] == spi]) >= count, timeout)
	return board_esp(r, spi)


BOARD_MAC = None	# read from the board once it runs


def send_ip(r, tap, packets):
	"""Sends raw IPv4 packets from the host's side, framed for the board's link address
	(scapy; a loaded host may be slow to start it)."""
	listing = ",".join(f"bytes.fromhex('{p.hex()}')" for p in packets)
	out = r.scapy(f"for p in [{listing}]:\n\tsendp(Ether(dst={BOARD_MAC!r}, "
		f"src={rig.HOST_MACS['eth0']!r})/IP(p), iface={tap!r})\nprint('SENT')\n",
		timeout=TIMEOUT)
	return "SENT" in out


def counters(sh):
	"""The plan's drop counters, from SysRq 'x' on the board's console."""
	out, _ = sh.run("echo x > /proc/sysrq-trigger")
	values = {}
	for line in COUNTERS.findall(out):
		words = line.split()
		values.update({words[i]: int(words[i + 1]) for i in range(0, len(words) - 1, 2)})
	return values


def transport_echo(f, r, sh, tap):
	"""Three echo requests in ESP, then the second again: three answers, the replay none."""
	ident = 0x5151
	packets = [ipv4(HOST, BOARD, 50, null_esp(SPI_IN, seq, 1, echo_request(ident, seq)))
		for seq in (1, 2, 3)]
	f.check(send_ip(r, tap, packets), "scapy did not send the ESP echo requests")
	replies = wait_esp(r, SPI_OUT, 3)
	f.check(len(replies) == 3, f"ESP answers to 3 echo requests: {replies}")
	f.check([e[3] for e in replies] == list(range(1, len(replies) + 1)),
		f"sequence numbers of the board's ESP do not rise by one from 1: {replies}")
	f.check(all(e[1] == HOST and e[4] == 1 and e[5][0] == 0 and
		int.from_bytes(e[5][4:6], "big") == ident for e in replies),
		f"the ESP answers are not echo replies to the host: {replies}")
	f.check(send_ip(r, tap, [packets[1]]), "scapy did not replay the packet")
	# The next ESP out (a fresh request) must be the 4th answer, with nothing before it.
	f.check(send_ip(r, tap, [ipv4(HOST, BOARD, 50, null_esp(SPI_IN, 4, 1,
		echo_request(ident, 4)))]), "scapy did not send the 4th request")
	replies = wait_esp(r, SPI_OUT, 4)
	f.check(len(replies) == 4 and replies[3][3] == 4 and
		int.from_bytes(replies[3][5][6:8], "big") == 4,
		f"the replayed request was answered, or the 4th was not: {replies}")


def tunnel_echo(f, r, sh, tap):
	inner = ipv4(HOST_INNER, BOARD_INNER, 1, echo_request(0x7777, 1))
	f.check(send_ip(r, tap, [ipv4(HOST, BOARD, 50, null_esp(SPI_TUNNEL_IN, 1, 4, inner))]),
		"scapy did not send the tunnelled request")
	replies = wait_esp(r, SPI_TUNNEL_OUT, 1)
	ok = len(replies) == 1 and replies[0][1] == HOST and replies[0][4] == 4
	if ok:
		p = replies[0][5]
		src, dst = ".".join(map(str, p[12:16])), ".".join(map(str, p[16:20]))
		ok = (src, dst, p[9], p[20]) == (BOARD_INNER, HOST_INNER, 1, 0)
	f.check(ok, f"no tunnelled echo reply from {BOARD_INNER} to {HOST_INNER}: {replies}")


def esp_in_udp(f, r, sh, tap):
	started = sh.start("xfrm_peer encap 4500 7000 4")
	sh.board.expect(r"^listening$", TIMEOUT)

	def udp(payload, dport=4500, sport=4500):
		return struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload
	inner = udp(b"inner datagram", 7000, 4501)
	sent = send_ip(r, tap, [
		ipv4(HOST, BOARD, 17, udp(b"\xff")),
		ipv4(HOST, BOARD, 17, udp(b"\0\0\0\0" + b"key exchange")),
		ipv4(HOST, BOARD, 17, udp(b"\x01short")),
		ipv4(HOST, BOARD, 17, udp(null_esp(SPI_UDP, 1, 17, inner)))])
	f.check(sent, "scapy did not send the ESP-in-UDP datagrams")
	out, status = sh.finish(started, TIMEOUT)
	lines = re.findall(r"^udp (\d+) (-?\d+) (\d+) (\S+)$", out, re.M)
	f.check(lines == [("4500", "16", "0", HOST), ("4500", "6", "1", HOST),
		("7000", "14", "105", HOST)],
		f"ESP in UDP: expected the marked datagram and the one too short for ESP on 4500 "
		f"and the inner one on 7000, nothing else:\n{out}")


def policy_outcomes(f, r, sh, tap):
	out, _ = sh.run(f"xfrm_peer send {BLOCKED} 9 1")
	f.check("sendto -1 x1" in out, f"a block policy: sendto did not fail with EPERM:\n{out}")
	out, _ = sh.run(f"xfrm_peer send {UNANSWERED} 9 3")
	f.check("sendto 16 x3" in out, f"larval drop: the sends did not look sent:\n{out}")
	# Larval drop stays off until the held packets left: the hold timer's retries look
	# the flow up again under the setting of their moment.
	sent_at = sh.board_time()
	out, _ = sh.run(f"echo 0 > /proc/sys/net/core/xfrm_larval_drop && "
		f"xfrm_peer send-apart {NEGOTIATED} 9 102")
	f.check("sendto 16 x101\nsendto -11 x1" in out,
		f"hold queue: expected 101 sends held and the 102nd refused:\n{out}")
	held = wait_esp(r, SPI_NEGOTIATED, 101)
	sh.run("echo 1 > /proc/sys/net/core/xfrm_larval_drop")
	# The key manager answers a second after the acquisition: nothing leaves before.
	stamps = [t for t, fr in rig.read_pcap_stamped(r.path("eth0.pcap"))
		if (e := esp_of(fr)) and e[2] == SPI_NEGOTIATED]
	f.check(stamps and min(stamps) >= sent_at + 0.9,
		f"held packets left before the key manager's answer: sent at {sent_at} s, "
		f"first ESP at {stamps[:1]} s")
	f.check([e[3] for e in held] == list(range(1, 102)) and
		all(e[1] == NEGOTIATED for e in held),
		f"the 101 held packets did not leave in ESP once negotiated: {len(held)} left")
	# A socket's own policy: plain for it alone, refusal for another; the global one for
	# the rest.
	before = len(board_esp(r, SPI_OUT))
	out, _ = sh.run(f"xfrm_peer send {HOST} 7 1 1,0; xfrm_peer send {HOST} 7 1 1,1; "
		f"xfrm_peer send {HOST} 7 1")
	f.check(out.count("sendto 16 x1") == 2 and "sendto -1 x1" in out,
		f"socket policies: expected sent, refused, sent:\n{out}")
	wait_esp(r, SPI_OUT, before + 1)
	frames = [ipv4_of(fr) for fr in r.pcap_frames()]
	plain = [p for p in frames if p and p[:3] == (BOARD, HOST, 17) and p[3][2:4] == b"\0\x07"]
	f.check(len(plain) == 1, f"the socket with its own allowing policy sent {len(plain)} "
		"plain datagrams, not 1")
	f.check(len(board_esp(r, SPI_OUT)) == before + 1,
		"the socket without a policy of its own did not send through the global ESP policy")
	leaked = [p for p in frames if p and p[1] in (UNANSWERED, BLOCKED)]
	f.check(not leaked, f"blocked or larval-dropped packets reached the wire: {leaked}")
	# Plain datagrams from an address whose ESP is required, and from one where it is
	# optional: only the latter's arrive.
	started = sh.start("udp_tool recv 7002 4")
	sh.board.expect(r"^listening$", TIMEOUT)
	plain = [ipv4(src, BOARD, 17, struct.pack("!HHHH", 7002, 7002, 12, 0) + b"plan")
		for src in (REQUIRED, OPTIONAL, REQUIRED, OPTIONAL)]
	f.check(send_ip(r, tap, plain), "scapy did not send the plain datagrams")
	out, _ = sh.finish(started, TIMEOUT)
	senders = re.findall(r"^dgram \d+ \d+ (\S+):", out, re.M)
	f.check(senders == [f"{OPTIONAL}:7002"] * 2 or senders == [OPTIONAL] * 2,
		f"inbound templates: expected two datagrams from {OPTIONAL} only:\n{out}")


def wire_rows(f, r, sh, tap):
	base = counters(sh)
	transport_echo(f, r, sh, tap)
	tunnel_echo(f, r, sh, tap)
	esp_in_udp(f, r, sh, tap)
	policy_outcomes(f, r, sh, tap)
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
	between = [p for p in map(ipv4_of, r.pcap_frames()) if p and {p[0], p[1]} == {BOARD, HOST}]
	plain = [p for p in between if p[2] != 50 and not (p[0] == HOST and p[2] == 17 and
		p[3][2:4] == (4500).to_bytes(2, "big")) and not (p[0] == BOARD and p[2] == 17 and
		p[3][2:4] == b"\0\x07")]
	f.check(not plain, f"plain packets between the board and the host: {plain}")


def mirror_plan(r):
	"""The host's own IPsec with the plan's transport SAs and policies, the other way
	round; skips the test when the host kernel has no ESP or no null cipher."""
	def state(src, dst, spi):
		return ["ip", "xfrm", "state", "add", "src", src, "dst", dst, "proto", "esp", "spi",
			hex(spi), "reqid", "1", "mode", "transport", "enc", "ecb(cipher_null)", ""]
	p = r.ns(state(BOARD, HOST, SPI_OUT), check=False)
	if p.returncode != 0:
		rig.skip(f"the host kernel lacks ESP or the null cipher: ip xfrm state add says "
			f"{p.stderr.strip()!r}")
	r.ns(state(HOST, BOARD, SPI_IN))
	for direction, src, dst in (("out", HOST, BOARD), ("in", BOARD, HOST)):
		r.ns(["ip", "xfrm", "policy", "add", "src", f"{src}/32", "dst", f"{dst}/32", "dir",
			direction, "tmpl", "src", src, "dst", dst, "proto", "esp", "reqid", "1",
			"mode", "transport"])


def host_ipsec(f, r, sh, tap):
	p = r.ns(["ping", "-c", "3", "-i", "0.5", "-W", "5", BOARD], check=False, timeout=60)
	f.check(p.returncode == 0, f"ping through the host's IPsec:\n{p.stdout}{p.stderr}")
	total = 65536
	sh.run(f"tcp_tool listen 7100 {total} > /tmp/listen.out 2>&1 & true")
	start = sh.board_time()
	sh.until(lambda now, out: "listening" in out or now > start + 30,
		"busybox cat /tmp/listen.out")
	host = r.ns([rig.SYSTEM_PYTHON, os.path.join(HERE, "..", "tcp", "stream_peer.py"),
		"connect", BOARD, "7100", str(total)], check=False, timeout=600)
	want = stream_peer.expected_digest(total)
	line = re.compile(rf"^conn 0 sent {total} {want} received {total} {want}$", re.M)
	f.check(line.search(host.stdout), f"TCP through the host's IPsec (host's end):\n"
		f"{host.stdout}{host.stderr}")
	start = sh.board_time()
	_, out = sh.until(lambda now, out: "conn 0" in out or "error" in out or
		now > start + 120, "busybox cat /tmp/listen.out")
	f.check(line.search(out), f"TCP through the host's IPsec (board's end):\n{out}")
	between = [fr for fr in r.pcap_frames() if ipv4_of(fr) and
		set(ipv4_of(fr)[:2]) == {BOARD, HOST}]
	f.check(all(fr[23] == 50 for fr in between),
		"packets between the two left without ESP: "
		f"{sorted(set(fr[23] for fr in between))}")
	for spi, src in ((SPI_OUT, BOARD), (SPI_IN, HOST)):
		seqs = [e[3] for e in map(esp_of, r.pcap_frames()) if e and e[0] == src and
			e[2] == spi]
		f.check(seqs and seqs == list(range(seqs[0], seqs[0] + len(seqs))),
			f"SPI {spi:#x}: sequence numbers do not rise by one: {seqs[:20]}...")


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--kernel", required=True, help="vemlo-tulip-peer-xfrm.elf")
	parser.add_argument("--rows", default="wire")
	args = parser.parse_args()
	rows = args.rows.split(",")
	rig.require_host_peer("nft")
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, f"ipsec_{'_'.join(rows)}") as r:
		tap = r.tap("eth0")
		for alias in (NEGOTIATED, REQUIRED, OPTIONAL):
			r.ns(["ip", "addr", "add", f"{alias}/32", "dev", tap])
		r.ns(["ip", "addr", "add", f"{HOST_INNER}/32", "dev", "lo"])
		r.ns(["ip", "route", "add", f"{BOARD_INNER}/32", "via", BOARD])
		# The host drops what it has no handler for (the board's ESP to its aliases, its
		# ESP-in-UDP port) without telling the board, so that the wire holds only what the
		# rows send.
		for rule in ("add table inet vemlo_xfrm",
				"add chain inet vemlo_xfrm out { type filter hook output priority 0 ; }",
				"add rule inet vemlo_xfrm out icmp type destination-unreachable drop"):
			r.ns(["nft", rule])
		if "host" in rows:
			mirror_plan(r)
		b = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "128",
			"--max-instructions", "4000000000000"], realtime=True)
		b.expect(r"\] xfrm plan: 5 states and 9 policies installed$", TIMEOUT)
		b.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		rig.run_ok(f, sh, f"ip addr add {BOARD}/24 dev eth0 && ip link set eth0 up && "
			f"ip addr add {BOARD_INNER}/32 dev eth0 && "
			f"ip route add 203.0.113.0/24 via {HOST}")
		sh.run("busybox test -e /dev/null || busybox mknod -m 666 /dev/null c 1 3")
		global BOARD_MAC
		BOARD_MAC = sh.run("busybox cat /sys/class/net/eth0/address")[0].split()[-1]
		# The link addresses of the host's aliases, fixed: a probe would route to them
		# first and so start the key manager's negotiation before the row does.
		for alias in (HOST, NEGOTIATED):
			rig.run_ok(f, sh, f"/bin/ip neigh replace {alias} lladdr {rig.HOST_MACS['eth0']} "
				"dev eth0 nud permanent")
		if "wire" in rows:
			wire_rows(f, r, sh, tap)
		if "host" in rows:
			host_ipsec(f, r, sh, tap)
		r.verdict(f.count == 0)
	sys.exit(1 if f.count else 0)


if __name__ == "__main__":
	main()
