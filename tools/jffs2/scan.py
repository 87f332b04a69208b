"""The scan of a partition's bytes, block by block as a mount reads them: every node with
its record checked, and every fault found on the way."""
import struct

from .layout import (ACCURATE, BACKWARDS_MAGIC, CLEANMARKER, COMPAT_MASK, COMPR_ZERO,
	DIRENT, DIRENT_SIZE, END_MARKER, ERASED_WORD, HEADER_SIZE, INCOMPAT, INODE, INODE_SIZE,
	NODE_MAGIC, NODE_NAMES, PADDING, ROCOMPAT, RWCOMPAT_COPY, SUMMARY, SUMMARY_MARKER,
	SUMMARY_SIZE, XATTR, XATTR_SIZE, XREF, XREF_SIZE, Jffs2Error, crc32, header_crc, pad, u16,
	u32)


class Node:
	"""One node found by the scan, its fields by name (the record's own names)."""

	def __init__(self, offset, nodetype, totlen, **fields):
		self.offset = offset
		self.nodetype = nodetype
		self.totlen = totlen
		self.__dict__.update(fields)

	def kind(self):
		return NODE_NAMES.get(self.nodetype, f"0x{self.nodetype:04x}")


class Scan:
	"""Every node of the file system and every fault found on the way."""

	def __init__(self, data, erase_size):
		if erase_size <= 0 or erase_size % 4:
			raise Jffs2Error(f"erase size 0x{erase_size:x} is not a multiple of 4")
		self.data = data
		self.erase_size = erase_size
		self.nodes = []
		self.faults = []		# (offset, text): damage "check" fails on
		self.notes = []			# (offset, text): dirt a working file system has too
		self.obsolete = 0
		self.dirty_bytes = 0
		self.free_bytes = 0
		self.incompatible = None
		# An image file may end inside its last erase block: the rest reads as erased.
		for start in range(0, len(data), erase_size):
			if data[start:start + 4] == END_MARKER:
				self.notes.append((start, "end of file system marker"))
				break
			self.scan_block(start, min(start + erase_size, len(data)))

	def fault(self, offset, text):
		self.faults.append((offset, text))

	def scan_block(self, start, end):
		data = self.data
		ofs = start
		garbage_at = None
		nodes_before = len(self.nodes)
		while ofs + HEADER_SIZE <= end:
			word = u32(data, ofs)
			if word == ERASED_WORD:
				run = data[ofs:end]
				free_end = ofs + (len(run) - len(run.lstrip(b"\xff"))) // 4 * 4
				if free_end < end:
					self.fault(free_end, f"data after erased space from 0x{ofs:08x} "
						"(a partly erased or partly written block)")
					self.dirty_bytes += free_end - ofs
				else:
					self.free_bytes += free_end - ofs
				ofs = free_end
				continue
			node = self.scan_node(ofs, end)
			if node is None:
				if garbage_at is None:
					garbage_at = ofs
				self.dirty_bytes += 4
				ofs += 4
				continue
			if garbage_at is not None:
				self.fault(garbage_at, f"{ofs - garbage_at} bytes that are neither nodes "
					"nor erased")
				garbage_at = None
			ofs += pad(node.totlen)
		if garbage_at is not None:
			self.fault(garbage_at, f"{min(ofs, end) - garbage_at} bytes that are neither "
				"nodes nor erased")
		if ofs < end:
			self.dirty_bytes += end - ofs
		self.check_summary(start, end, self.nodes[nodes_before:])

	def scan_node(self, ofs, end):
		"""The node at ofs, valid or not (the scan skips its padded length), or None when
		no node starts there (the scan counts 4 bytes of dirt and moves on)."""
		data = self.data
		magic, nodetype, totlen, hcrc = struct.unpack_from("<HHII", data, ofs)
		if magic == BACKWARDS_MAGIC and ofs % self.erase_size == 0:
			self.fault(ofs, "magic bitmask is backwards: a big-endian file system?")
		if magic != NODE_MAGIC:
			return None
		if header_crc(data[ofs:ofs + 8]) != hcrc:
			self.fault(ofs, f"node header CRC 0x{hcrc:08x}, calculated "
				f"0x{header_crc(data[ofs:ofs + 8]):08x}")
			return None
		if totlen < HEADER_SIZE or ofs + totlen > end:
			self.fault(ofs, f"node length 0x{totlen:x} runs past the erase block")
			return None
		node = Node(ofs, nodetype | ACCURATE, totlen, valid=False)
		if not nodetype & ACCURATE:
			self.obsolete += 1
			self.dirty_bytes += pad(totlen)
			node.obsolete = True
			self.nodes.append(node)
			return node
		node.obsolete = False
		raw = data[ofs:ofs + totlen]
		parse = NODE_PARSERS.get(nodetype)
		if parse:
			parse(self, node, raw)
		else:
			self.unknown_node(node)
		if not node.valid:
			self.dirty_bytes += pad(totlen)
		self.nodes.append(node)
		return node

	def record_crc(self, node, raw, size, crc_at, what, covered=None):
		"""Checks the CRC stored at crc_at over the record's bytes before it (before
		covered when given)."""
		if len(raw) < size:
			self.fault(node.offset, f"{what} node of 0x{len(raw):x} bytes, shorter than its "
				f"record")
			return False
		stored, calculated = u32(raw, crc_at), crc32(raw[:covered or crc_at])
		if stored != calculated:
			self.fault(node.offset, f"{what} node CRC 0x{stored:08x}, calculated "
				f"0x{calculated:08x}")
			return False
		return True

	def parse_inode(self, node, raw):
		if not self.record_crc(node, raw, INODE_SIZE, 64, "inode", covered=60):
			return
		(node.ino, node.version, node.mode, node.uid, node.gid, node.isize, node.atime,
			node.mtime, node.ctime, node.data_offset, node.csize, node.dsize, node.compr,
			node.user_compr, node.flags, node.data_crc) = struct.unpack_from(
			"<IIIHHIIIIIIIBBHI", raw, 12)
		if pad(node.csize + INODE_SIZE) != pad(node.totlen) or node.data_offset > node.isize:
			self.fault(node.offset, "inode node sizes do not match its length")
			return
		if node.compr == COMPR_ZERO and node.dsize == 0 and node.csize:
			node.dsize, node.csize = node.csize, 0
		node.payload = raw[INODE_SIZE:INODE_SIZE + node.csize]
		calculated = crc32(node.payload)
		node.data_ok = node.csize == 0 or calculated == node.data_crc
		if not node.data_ok:
			self.fault(node.offset, f"inode node data CRC 0x{node.data_crc:08x}, calculated "
				f"0x{calculated:08x}")
		node.valid = True

	def parse_dirent(self, node, raw):
		if not self.record_crc(node, raw, DIRENT_SIZE, 32, "dirent"):
			return
		(node.pino, node.version, node.ino, node.mctime, nsize, node.dtype, _,
			name_crc) = struct.unpack_from("<IIIIBBHxxxxI", raw, 12)
		name = raw[DIRENT_SIZE:DIRENT_SIZE + nsize]
		if len(name) != nsize or pad(DIRENT_SIZE + nsize) != pad(node.totlen):
			self.fault(node.offset, f"dirent name of {nsize} bytes does not match its length")
			return
		if crc32(name) != name_crc:
			self.fault(node.offset, f"dirent name CRC 0x{name_crc:08x}, calculated "
				f"0x{crc32(name):08x}")
			return
		node.name = name.split(b"\0")[0]
		node.nsize = nsize
		if not node.name:
			self.fault(node.offset, "dirent with an empty name")
			return
		node.valid = True

	def parse_xattr(self, node, raw):
		if not self.record_crc(node, raw, XATTR_SIZE, 28, "xattr"):
			return
		node.xid, node.version, node.name_index, name_len, value_len, data_crc = \
			struct.unpack_from("<IIBBHI", raw, 12)
		body = raw[XATTR_SIZE:XATTR_SIZE + name_len + 1 + value_len]
		if pad(node.totlen) != pad(XATTR_SIZE + name_len + 1 + value_len) or \
				len(body) != name_len + 1 + value_len:
			self.fault(node.offset, "xattr node length does not match its name and value")
			return
		if crc32(body) != data_crc:
			self.fault(node.offset, f"xattr data CRC 0x{data_crc:08x}, calculated "
				f"0x{crc32(body):08x}")
			return
		node.xname, node.value = body[:name_len], body[name_len + 1:]
		node.valid = True

	def parse_xref(self, node, raw):
		if not self.record_crc(node, raw, XREF_SIZE, 24, "xref"):
			return
		node.ino, node.xid, node.sequence = struct.unpack_from("<III", raw, 12)
		node.valid = True

	def parse_cleanmarker(self, node, raw):
		first = node.offset % self.erase_size == 0
		if node.totlen != HEADER_SIZE or not first:
			self.notes.append((node.offset, "cleanmarker not alone at its block's start"))
			return
		node.valid = True

	def parse_dirt(self, node, raw):
		"""Padding, and a summary met in the node walk: dirt (a summary is checked from
		its block's end, where a mount looks for it)."""

	def unknown_node(self, node):
		compat = node.nodetype & COMPAT_MASK
		if compat == INCOMPAT:
			self.fault(node.offset, f"incompatible feature node (0x{node.nodetype:04x})")
			self.incompatible = self.incompatible or node
		elif compat == ROCOMPAT:
			self.notes.append((node.offset, f"read-only compatible feature node "
				f"(0x{node.nodetype:04x})"))
		elif compat == RWCOMPAT_COPY:
			node.valid = True

	def check_summary(self, start, end, nodes):
		"""A summary a mount would trust must describe the nodes that are really there."""
		if end - start != self.erase_size:
			return			# only a closed, whole block carries a summary
		moff, magic = struct.unpack_from("<II", self.data, end - 8)
		if magic != SUMMARY_MARKER:
			return
		length = (end - start) - moff
		sum_at = start + moff
		if moff >= end - start or length < SUMMARY_SIZE + 8:
			self.fault(end - 8, f"summary marker offset 0x{moff:x} outside the block")
			return
		raw = self.data[sum_at:end]
		magic, nodetype, totlen, hcrc, count, cm_size, padded, sum_crc, node_crc = \
			struct.unpack_from("<HHIIIIIII", raw, 0)
		if (magic, nodetype, totlen) != (NODE_MAGIC, SUMMARY, length) or \
				header_crc(raw[:8]) != hcrc:
			self.fault(sum_at, "summary node header does not match its marker")
			return
		if crc32(raw[:24]) != node_crc:
			self.fault(sum_at, "summary node CRC wrong")
			return
		if crc32(raw[SUMMARY_SIZE:]) != sum_crc:
			self.fault(sum_at, "summary CRC wrong")
			return
		by_offset = {n.offset - start: n for n in nodes if n.valid}
		at = SUMMARY_SIZE
		for _ in range(count):
			problem, at = self.summary_record(raw, at, length - 8, by_offset)
			if problem:
				self.fault(sum_at, f"summary record: {problem}")
				return

	@staticmethod
	def summary_record(raw, at, limit, by_offset):
		"""(the mismatch or None, where the next record starts)."""
		if at + 2 > limit:
			return "records run into the marker", at
		nodetype = u16(raw, at)
		layouts = {INODE: ("<HIIII", ("ino", "version", None, "totlen")),
			XATTR: ("<HIIII", ("xid", "version", None, "totlen")),
			XREF: ("<HI", (None,)),
			DIRENT: ("<HIIIIIBB", ("totlen", None, "pino", "version", "ino", "nsize",
				"dtype"))}
		if nodetype not in layouts:
			return f"unknown record type 0x{nodetype:04x}", at
		fmt, names = layouts[nodetype]
		size = struct.calcsize(fmt)
		if at + size > limit:
			return "records run into the marker", at
		values = struct.unpack_from(fmt, raw, at)[1:]
		fields = dict(zip(names, values))
		offset = values[names.index(None)]
		at += size
		node = by_offset.get(offset)
		if nodetype == DIRENT:
			name = raw[at:at + fields["nsize"]]
			at += fields["nsize"]
			if node is not None and getattr(node, "name", None) != name.split(b"\0")[0]:
				return f"dirent at 0x{offset:x} has another name", at
		if node is None or node.nodetype != nodetype:
			return f"no {NODE_NAMES[nodetype]} node at 0x{offset:x} of the block", at
		for name, value in fields.items():
			if name and getattr(node, name) != value:
				return f"{name} {value} of the node at 0x{offset:x} reads " \
					f"{getattr(node, name)}", at
		return None, at


NODE_PARSERS = {INODE: Scan.parse_inode, DIRENT: Scan.parse_dirent, XATTR: Scan.parse_xattr,
	XREF: Scan.parse_xref, CLEANMARKER: Scan.parse_cleanmarker, PADDING: Scan.parse_dirt,
	SUMMARY: Scan.parse_dirt}
