#!/usr/bin/env python3
"""Fast Open against exact scapy segments in the rig's namespace (the host's own stack may
speak another option kind, so it is not the peer here). With tcp_fastopen 3 and the key set
through /proc/sys/net/ipv4/tcp_fastopen_key (read back in the same text, mode 0600):
  default     with tcp_fastopen 1 a SYN with a valid cookie and data is an ordinary SYN: the
              SYN-ACK acknowledges only the SYN and carries no cookie
  cookie      a SYN with an empty cookie option (kind 254, F9 89) gets a SYN-ACK with the
              8-byte cookie AES-128(key, host address, board address, 0, 0)
  data        a SYN with that cookie and 5 bytes: the SYN-ACK acknowledges them and the
              board's accept returns with them readable before the final ACK; the final
              ACK, 3 s late, with 5 more bytes is acknowledged
  forged      a SYN with a wrong cookie and data: the SYN-ACK acknowledges only the SYN and
              carries the right cookie; after the final ACK accept finds nothing to read
  limit       a listener with TCP_FASTOPEN 1 and one child pending: the next SYN with a
              valid cookie and data is an ordinary request (data not acknowledged); so is
              one after a reset killed that child, whose request stays counted
  client      sendto(MSG_FASTOPEN) from the board: the first SYN asks for a cookie and
              carries no data; scapy answers with a cookie; the next SYN carries it with the
              data; data a SYN-ACK does not acknowledge is sent again right after it
The host's resets (its stack knows none of these connections) are dropped by nftables."""
import argparse
import json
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
from tcp_peer import tcp_segments  # noqa: E402

TIMEOUT = 120
SERVER_PORT, LIMIT_PORT, CLIENT_PORT, DEFAULT_PORT = 7400, 7401, 7402, 7403
KEY_TEXT = "03020100-07060504-0b0a0908-0f0e0d0c"
KEY_FILE = "/proc/sys/net/ipv4/tcp_fastopen_key"
GIVEN_COOKIE = bytes.fromhex("1122334455667788")

# Shared by the scapy scripts: the cookie option and reading it back.
COMMON = r"""
import json
def fo(cookie=b""):
	return (254, b"\xf9\x89" + cookie)
def cookie_of(p):
	for o in p[TCP].options:
		if o[0] == 254 and bytes(o[1])[:2] == b"\xf9\x89":
			return bytes(o[1])[2:].hex()
	return None
def payload(p):
	# What the IP length covers: frames below 60 bytes come padded.
	return bytes(p[TCP])[p[TCP].dataofs * 4:p[IP].len - p[IP].ihl * 4]
def syn(sport, seq, opts, data=b""):
	r = sr1(IP(dst=BOARD)/TCP(sport=sport, dport=PORT, flags="S", seq=seq, window=65535,
		options=[("MSS", 1460)] + opts)/data, iface=IFACE, timeout=limit(5), verbose=0)
	if r is None or TCP not in r:
		return None
	return {"flags": int(r[TCP].flags), "seq": r[TCP].seq, "ack": r[TCP].ack,
		"cookie": cookie_of(r)}
"""

SERVER = COMMON + r"""
res = {}
res["request"] = req = syn(41001, 1000, [fo()])
cookie = bytes.fromhex(req["cookie"]) if req and req["cookie"] else b"\0" * 8
# The SYN-ACK of the data SYN is the sniffer's first; its copy, resent while the final
# ACK is late, the second.
started = threading.Event()
resends = AsyncSniffer(iface=IFACE, count=2, store=True,
	filter=f"tcp and src host {BOARD} and src port {PORT} and dst port 41002",
	started_callback=started.set)
resends.start()
started.wait(limit(10))
res["data"] = d = syn(41002, 2000, [fo(cookie)], b"hello")
if d:
	resends.join(limit(60))
	# The handshake's end, late, with more data: the child takes it as established.
	a = sr1(IP(dst=BOARD)/TCP(sport=41002, dport=PORT, flags="PA", seq=2006,
		ack=(d["seq"] + 1) & 0xffffffff, window=65535)/b"world", iface=IFACE, timeout=limit(5),
		verbose=0)
	res["after"] = {"flags": int(a[TCP].flags), "ack": a[TCP].ack} if a and TCP in a else None
res["forged"] = f = syn(41003, 3000, [fo(bytes(8))], b"xxxxx")
if f:
	send(IP(dst=BOARD)/TCP(sport=41003, dport=PORT, flags="A", seq=3001,
		ack=(f["seq"] + 1) & 0xffffffff, window=65535), iface=IFACE, verbose=0)
print("RESULTS " + json.dumps(res))
"""

LIMIT = COMMON + r"""
res = {"cookie": syn(41010, 500, [fo()])}
cookie = bytes.fromhex(res["cookie"]["cookie"]) if res["cookie"] and res["cookie"]["cookie"] \
	else bytes(8)
res["first"] = syn(41011, 4000, [fo(cookie)], b"hello")
res["second"] = syn(41012, 5000, [fo(cookie)], b"again")
# A reset for the accepted child (below IP, past the filter on the namespace's resets): its
# request stays counted, so the next SYN with data still finds the limit reached.
sendp(Ether(dst=getmacbyip(BOARD))/IP(dst=BOARD)/TCP(sport=41011, dport=PORT, flags="R",
	seq=4006), iface=IFACE, verbose=0)
# The child is gone (the board takes the frames in order): the listener resets an ACK on its ports.
first = res["first"]
a = sr1(IP(dst=BOARD)/TCP(sport=41011, dport=PORT, flags="A", seq=4006,
	ack=(first["seq"] + 1) & 0xffffffff if first else 0, window=65535), iface=IFACE,
	timeout=limit(5), verbose=0)
res["child_gone"] = bool(a and TCP in a and a[TCP].flags & 0x04)
res["after_reset"] = syn(41013, 7000, [fo(cookie)], b"later")
print("RESULTS " + json.dumps(res))
"""

DEFAULT = COMMON + r"""
print("RESULTS " + json.dumps(syn(41020, 6000, [fo(bytes.fromhex(VALID))], b"hello")))
"""

# A server of three SYNs, each answered with the given cookie: the first two get what they
# carried acknowledged, the third only its SYN; the data segments that follow are noted.
CLIENT = COMMON + r"""
seen, resent = [], []
def answer(p):
	if TCP not in p or p[IP].src != BOARD or p[TCP].dport != PORT:
		return
	data = payload(p)
	if p[TCP].flags & 0x12 != 0x02:
		if data:
			resent.append({"sport": p[TCP].sport, "seq": p[TCP].seq,
				"data": data.decode(errors="replace")})
		return
	sports = [s["sport"] for s in seen]
	if p[TCP].sport not in sports:
		seen.append({"cookie": cookie_of(p), "data": data.decode(errors="replace"),
			"sport": p[TCP].sport, "seq": p[TCP].seq})
		sports.append(p[TCP].sport)
	taken = len(data) if sports.index(p[TCP].sport) < 2 else 0
	send(IP(dst=BOARD)/TCP(sport=PORT, dport=p[TCP].sport, flags="SA", seq=90000,
		ack=(p[TCP].seq + 1 + taken) & 0xffffffff, window=65535,
		options=[("MSS", 1460), fo(GIVEN)]), iface=IFACE, verbose=0)
started = threading.Event()
sn = AsyncSniffer(iface=IFACE, prn=answer, store=False, filter=f"tcp and dst port {PORT}",
	started_callback=started.set)
sn.start()
started.wait(limit(10))
print("ready", flush=True)
deadline = time.monotonic() + limit(60)
while time.monotonic() < deadline:
	time.sleep(0.1)
	if len(seen) >= 3 and any(r["sport"] == seen[2]["sport"] for r in resent):
		break
time.sleep(1)
sn.stop()
print("RESULTS " + json.dumps({"syns": seen, "resent": resent}))
"""


def script(text, tap, port):
	return (f"BOARD = {rig.BOARD_V4!r}\nIFACE = {tap!r}\nPORT = {port}\n"
		f"GIVEN = {GIVEN_COOKIE!r}\nimport threading, time\n" + text)


def results(out):
	m = re.search(r"^RESULTS (.*)$", out, re.M)
	return json.loads(m.group(1)) if m else None


def expected_cookie():
	from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
	# The board keeps the four words in its own (little-endian) order.
	key = struct.pack("<4I", *(int(w, 16) for w in KEY_TEXT.split("-")))
	block = bytes(map(int, rig.HOST_V4.split("."))) + bytes(map(int, rig.BOARD_V4.split(".")))
	enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
	return (enc.update(block + bytes(8)) + enc.finalize())[:8].hex()


def key_row(sh, f):
	out, status = sh.run(f"echo {KEY_TEXT} > {KEY_FILE} && cat {KEY_FILE}")
	f.check(status == 0 and KEY_TEXT in out, f"the key did not read back as written:\n{out}")
	out, _ = sh.run(f"busybox ls -l {KEY_FILE}")
	f.check("-rw-------" in out, f"{KEY_FILE} is not mode 0600:\n{out}")


def fastopen_listen(sh, port, limit, count, out):
	"""Starts tcp_tool fastopen-listen in the background and waits for its socket."""
	sh.run(f"tcp_tool fastopen-listen {port} {limit} {count} > {out} 2>&1 & true")
	started = sh.board_time()
	sh.until(lambda now, said: "listening" in said or now > started + 10,
		command=f"busybox cat {out}")


def default_row(r, sh, f, tap):
	fastopen_listen(sh, DEFAULT_PORT, 5, 1, "/tmp/fo_default.out")
	text = script(DEFAULT, tap, DEFAULT_PORT).replace("VALID", repr(expected_cookie()))
	res = results(r.scapy(text, timeout=60))
	f.check(res and res["flags"] == 0x12 and res["ack"] == 6001 and res["cookie"] is None,
		f"tcp_fastopen 1: expected an ordinary SYN-ACK (ack 6001, no cookie), got {res}")


def server_rows(r, sh, f, tap):
	fastopen_listen(sh, SERVER_PORT, 5, 2, "/tmp/fo_server.out")
	res = results(r.scapy(script(SERVER, tap, SERVER_PORT), timeout=120)) or {}
	want = expected_cookie()
	req = res.get("request")
	f.check(req and req["flags"] == 0x12 and req["cookie"] == want,
		f"cookie request: expected a SYN-ACK with cookie {want}, got {req}")
	data = res.get("data")
	f.check(data and data["ack"] == 2006 and data["cookie"] is None,
		f"SYN with the cookie and 5 bytes: expected ack 2006 and no cookie, got {data}")
	after = res.get("after")
	f.check(after and after["flags"] & 0x14 == 0x10 and after["ack"] == 2011,
		f"final ACK with 5 more bytes to the Fast Open child: expected ack 2011, got {after}")
	forged = res.get("forged")
	f.check(forged and forged["ack"] == 3001 and forged["cookie"] == want,
		f"forged cookie: expected ack 3001 and cookie {want}, got {forged}")
	# The tool reads each child as accept returns it.
	started = sh.board_time()
	_, out = sh.until(lambda now, said: "conn 1 read" in said or now > started + 30,
		command="busybox cat /tmp/fo_server.out")
	f.check("conn 0 read 5 hello" in out,
		f"accept did not return the SYN's data before the final ACK:\n{out}")
	f.check("conn 1 read -11" in out, f"the forged SYN's data reached the reader:\n{out}")
	# Until the final ACK (3 s late) the child sends its SYN-ACK again after 1 s.
	synacks = [x for x in tcp_segments(r.pcap_frames("eth0"))
		if x[0] == rig.BOARD_V4 and x[3] == 41002 and x[4] & 0x12 == 0x12]
	f.check(len(synacks) >= 2 and len({x[5] for x in synacks}) == 1,
		f"the Fast Open child's SYN-ACK was not resent as such: {synacks}")


def limit_row(r, sh, f, tap):
	fastopen_listen(sh, LIMIT_PORT, 1, 2, "/tmp/fo_limit.out")
	res = results(r.scapy(script(LIMIT, tap, LIMIT_PORT), timeout=90)) or {}
	first, second = res.get("first"), res.get("second")
	f.check(first and first["ack"] == 4006, f"first Fast Open SYN: expected ack 4006, got {first}")
	f.check(second and second["flags"] == 0x12 and second["ack"] == 5001 and
		second["cookie"] is None,
		f"SYN beyond the limit: expected an ordinary SYN-ACK (ack 5001, no cookie), got {second}")
	f.check(res.get("child_gone"), "the reset did not end the Fast Open child")
	after = res.get("after_reset")
	f.check(after and after["flags"] == 0x12 and after["ack"] == 7001 and after["cookie"] is None,
		f"SYN after the child's reset: expected an ordinary SYN-ACK (ack 7001), got {after}")


def client_row(r, sh, f, tap):
	server = subprocess.Popen(["ip", "netns", "exec", r.namespace, rig.SYSTEM_PYTHON, "-c",
		rig.SCAPY_PRELUDE + script(CLIENT, tap, CLIENT_PORT)], stdout=subprocess.PIPE, text=True)
	server.stdout.readline()
	out, _ = sh.run(f"tcp_tool fastopen-send {rig.HOST_V4} {CLIENT_PORT} hello 3", timeout=120)
	try:
		text, _ = server.communicate(timeout=rig.host_speed.seconds(90))
	except subprocess.TimeoutExpired:
		server.kill()
		text = ""
	res = results(text) or {}
	syns = res.get("syns", [])
	first, second, third = (syns + [None, None, None])[:3]
	f.check(first and first["cookie"] == "" and first["data"] == "",
		f"first SYN: expected a cookie request without data, got {first}")
	f.check(second and second["cookie"] == GIVEN_COOKIE.hex() and second["data"] == "hello",
		f"second SYN: expected cookie {GIVEN_COOKIE.hex()} with 'hello', got {second}")
	# Without a cookie the call returns EINPROGRESS (150 on MIPS); with one, the 5 bytes.
	f.check("conn 0 sendto -150" in out and "conn 1 sendto 5" in out,
		f"sendto(MSG_FASTOPEN) results:\n{out}")
	again = [x for x in res.get("resent", []) if third and x["sport"] == third["sport"]]
	f.check(third and third["data"] == "hello" and again and again[0]["data"] == "hello" and
		again[0]["seq"] == (third["seq"] + 1) & 0xffffffff,
		f"data a SYN-ACK left unacknowledged was not sent again at once: {third}, {again}")


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = ap.parse_args()
	rig.require_host_peer("nft")
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "tcp_fastopen") as r:
		sh = r.start_peer_shell(args.kernel, f, timeout=TIMEOUT)
		tap = r.taps["eth0"]
		rig.drop_host_resets(r, "fastopen")
		key_row(sh, f)
		default_row(r, sh, f, tap)
		out, status = sh.run("echo 3 > /proc/sys/net/ipv4/tcp_fastopen")
		f.check(status == 0, f"tcp_fastopen could not be set:\n{out}")
		server_rows(r, sh, f, tap)
		limit_row(r, sh, f, tap)
		client_row(r, sh, f, tap)
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
