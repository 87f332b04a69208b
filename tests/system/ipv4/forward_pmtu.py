#!/usr/bin/env python3
"""Path MTU and redirects learned from ICMP that the host crafts with scapy (board unpaced,
so minutes pass in seconds of virtual time; vemlo-tulip-peer.elf on the FPU profile with
Debian's ip). The board has 192.0.2.2/24 on eth0 and 203.0.113.0/24 via the host,
192.0.2.1. Every message quotes an Echo Reply the board sent towards 203.0.113.x.

Fragmentation needed with MTU 300 makes `ip route get` show mtu 552 expiring in 600 s; the
same report 200 s later leaves the expiry alone, one after another 150 s renews it, and
after 600 s of quiet the MTU is gone. One above eth0's MTU changes nothing. Redirects,
with log_martians: from a router that is not the gateway, ignored silently; to a gateway
outside eth0's subnet, and (secure_redirects) to one that no route uses, logged and
ignored; once a route uses the new gateway, accepted: `ip route get` goes via it (shared
media off, so a new gateway must be on the old one's link)."""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 300
GATEWAY, NEW_GATEWAY = rig.HOST_V4, "192.0.2.3"
PMTU_DEST, BIG_DEST, REDIRECT_DEST = "203.0.113.5", "203.0.113.6", "203.0.113.7"


def icmp_about(kind, sender, dest, board_mac, tap, **fields):
	"""A scapy line sending ICMP `kind` from sender to the board, quoting an Echo Reply
	the board sent to dest."""
	if kind == "frag":
		icmp = f"ICMP(type=3, code=4, nexthopmtu={fields['mtu']})"
	else:
		icmp = f"ICMP(type=5, code=1, gw={fields['gateway']!r})"
	return (f"sendp(Ether(dst={board_mac!r}, src={rig.HOST_MACS['eth0']!r}) / "
		f"IP(src={sender!r}, dst={rig.BOARD_V4!r}) / {icmp} / "
		f"IP(src={rig.BOARD_V4!r}, dst={dest!r}, ttl=64) / ICMP(type=0, id=7, seq=1), "
		f"iface={tap!r})\n")


class Board:
	"""The board's view: route queries with the virtual clock beside them."""

	def __init__(self, sh):
		self.sh = sh

	def route(self, dest):
		"""(text of `ip route get`, the uptime in seconds right after it)."""
		out, _ = self.sh.run(f"/bin/ip route get {dest}; cat /proc/uptime")
		uptime = float(re.findall(r"^(\d+\.\d+) ", out, re.M)[-1])
		return out, uptime

	def uptime(self):
		out, _ = self.sh.run("cat /proc/uptime")
		return float(re.findall(r"^(\d+\.\d+) ", out, re.M)[-1])

	def pmtu_expiry(self, dest):
		"""(mtu, seconds left, absolute expiry in virtual seconds, the text) of the route;
		None for what it does not show."""
		out, uptime = self.route(dest)
		mtu = re.search(r"\bmtu (\d+)", out)
		expires = re.search(r"expires (\d+)sec", out)
		if not mtu or not expires:
			return None, None, None, out
		left = int(expires.group(1))
		return int(mtu.group(1)), left, uptime + left, out


def check_pmtu(f, r, sh, tap, board_mac):
	board = Board(sh)
	report = icmp_about("frag", GATEWAY, PMTU_DEST, board_mac, tap, mtu=300)

	def send_at(after):
		"""Sends the report once after board seconds have passed since the first: scapy
		is loaded first, as an idle unpaced board's clock runs ahead while a loaded host
		starts it (150 s of it were seen)."""
		script = r.scapy_cued(report)
		sh.sleep(after, since=first - 600)
		script.go()
		script.result()

	# The expiry is judged against the board's clock around the report.
	sent_after = board.uptime()
	r.scapy(report)
	mtu, left, first, out = board.pmtu_expiry(PMTU_DEST)
	f.check(mtu == 552 and first is not None and first >= sent_after + 598 and left <= 600,
		f"after fragmentation needed with MTU 300 (sent after {sent_after} s):\n{out}")
	if first is None:
		return
	send_at(200)
	mtu, _, again, out = board.pmtu_expiry(PMTU_DEST)
	f.check(mtu == 552 and again is not None and abs(again - first) <= 2,
		f"the same report 200 s later moved the expiry {first} -> {again}:\n{out}")
	send_at(350)
	mtu, _, renewed, out = board.pmtu_expiry(PMTU_DEST)
	f.check(mtu == 552 and renewed is not None and renewed - first >= 340,
		f"the report 350 s later did not renew the expiry {first} -> {renewed}:\n{out}")
	sh.run("busybox sleep 601")
	out, _ = board.route(PMTU_DEST)
	f.check("mtu" not in out and "expires" not in out, f"600 s later:\n{out}")

	r.scapy(icmp_about("frag", GATEWAY, BIG_DEST, board_mac, tap, mtu=9000))
	out, _ = board.route(BIG_DEST)
	f.check("mtu" not in out, f"an MTU above eth0's was learned:\n{out}")


def check_redirects(f, r, b, sh, tap, board_mac):
	# Without shared media a new gateway must be on the link of the old one.
	for setting in ("all.log_martians=1", "all.shared_media=0", "eth0.shared_media=0"):
		sh.run(f"busybox sysctl -w net.ipv4.conf.{setting}")
	via_old = rf"{REDIRECT_DEST} via {GATEWAY} dev eth0"
	cases = [
		# (sender, new gateway, logged): none of them is taken
		("192.0.2.7", NEW_GATEWAY, False),
		(GATEWAY, "10.1.1.1", True),
		(GATEWAY, NEW_GATEWAY, True),
	]
	for sender, new_gateway, logged in cases:
		mark = len(b.text)
		r.scapy(icmp_about("redirect", sender, REDIRECT_DEST, board_mac, tap,
			gateway=new_gateway))
		out, _ = Board(sh).route(REDIRECT_DEST)
		f.check(re.search(via_old, out), f"a redirect from {sender} to {new_gateway} was "
			f"taken:\n{out}")
		# The console stamps the second line of the message as well.
		message = (re.escape(f"IPv4: Redirect from {sender} on eth0 about {new_gateway} "
			"ignored") + r"\n(\[ *[\d.]+\] )?" +
			re.escape(f"  Advised path = {rig.BOARD_V4} -> {REDIRECT_DEST}"))
		f.check(bool(re.search(message, b.text[mark:])) == logged,
			f"redirect from {sender} to {new_gateway}: logged {not logged}, want {logged}:\n"
			f"{b.text[mark:]}")
	# A route through the new gateway makes it acceptable under secure_redirects.
	sh.run(f"/bin/ip route add 198.18.0.0/24 via {NEW_GATEWAY} dev eth0")
	r.scapy(icmp_about("redirect", GATEWAY, REDIRECT_DEST, board_mac, tap,
		gateway=NEW_GATEWAY))
	out, _ = Board(sh).route(REDIRECT_DEST)
	f.check(re.search(rf"{REDIRECT_DEST} via {NEW_GATEWAY} dev eth0", out),
		f"a valid redirect did not change the route:\n{out}")
	# The next redirect must come from the new gateway: the old one no longer counts.
	r.scapy(icmp_about("redirect", GATEWAY, REDIRECT_DEST, board_mac, tap,
		gateway="192.0.2.4"))
	out, _ = Board(sh).route(REDIRECT_DEST)
	f.check(re.search(rf"via {NEW_GATEWAY}", out), f"the old gateway redirected again:\n{out}")


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = parser.parse_args()
	rig.require_host_peer()
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "ipv4_pmtu") as r:
		tap = r.tap("eth0")
		b = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "4000000000000"], realtime=False)
		b.expect(r"tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		for command in ("ip link set lo up", "ip link set eth0 up",
				f"ip addr add {rig.BOARD_V4}/24 dev eth0",
				f"ip route add 203.0.113.0/24 via {GATEWAY} dev eth0",
				f"/bin/ip neigh add {NEW_GATEWAY} lladdr 02:00:5e:10:00:03 dev eth0 nud permanent"):
			out, status = sh.run(command)
			f.check(status == 0, f"{command}: {out}")
		out, _ = sh.run("cat /sys/class/net/eth0/address")
		board_mac = re.search(r"([0-9a-f]{2}(:[0-9a-f]{2}){5})", out).group(1)
		check_pmtu(f, r, sh, tap, board_mac)
		check_redirects(f, r, b, sh, tap, board_mac)
		b.kill()
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
