"""Builds jffs2 nodes byte by byte, so that tests can write logs no mkfs.jffs2 makes:
superseded versions, deletions, obsolete nodes, holes, truncations, lzma data and bad
input."""
import struct
import zlib

ERASE = 0x10000


def crc(data):
	"""The file system's CRC-32: seed 0, no inversion."""
	return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def header(nodetype, totlen):
	"""The header CRC is computed with the accurate bit set, whatever the node says."""
	head = struct.pack("<HHI", 0x1985, nodetype, totlen)
	return head + struct.pack("<I", crc(struct.pack("<HHI", 0x1985, nodetype | 0x2000, totlen)))


def inode(ino, version, mode, data=b"", *, isize=None, offset=0, dsize=None, compr=0,
		user_compr=0, uid=0, gid=0, mtime=1000, data_crc=None, accurate=True):
	dsize = len(data) if dsize is None else dsize
	isize = offset + dsize if isize is None else isize
	nodetype = 0xE002 if accurate else 0xC002
	record = header(nodetype, 68 + len(data)) + struct.pack("<IIIHHIIIIIIIBBH", ino, version,
		mode, uid, gid, isize, mtime, mtime, mtime, offset, len(data), dsize, compr,
		user_compr, 0)
	record += struct.pack("<I", crc(data) if data_crc is None else data_crc)
	return record + struct.pack("<I", crc(record[:60])) + data


def dirent(pino, version, ino, name, dtype=8):
	record = header(0xE001, 40 + len(name)) + struct.pack("<IIIIBBH", pino, version, ino, 1000,
		len(name), dtype, 0)
	return record + struct.pack("<II", crc(record), crc(name)) + name


def rtime(data):
	"""The rtime coder: each byte, then the length of the run that repeats what followed
	its previous occurrence."""
	positions = [0] * 256
	out = bytearray()
	pos = 0
	while pos < len(data):
		value = data[pos]
		pos += 1
		out.append(value)
		back = positions[value]
		positions[value] = pos
		run = 0
		while back < pos and pos < len(data) and data[pos] == data[back] and run < 255:
			back += 1
			pos += 1
			run += 1
		out.append(run)
	return bytes(out)


def block(*nodes, size=ERASE):
	"""One erase block holding the nodes, each at a 4-byte boundary, the rest erased."""
	out = bytearray()
	for node in nodes:
		out += node + b"\xff" * (-len(node) % 4)
	if len(out) > size:
		raise ValueError("nodes do not fit the block")
	return bytes(out + b"\xff" * (size - len(out)))
