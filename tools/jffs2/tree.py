"""The tree a mount of the scanned nodes shows: the newest directory entries, inodes with
the attributes of their newest node and the data of their nodes replayed by version."""
import stat

from .compr import decompress
from .layout import COMPR_ZERO, DIRENT, INODE, Jffs2Error, u16, u32


class Inode:
	"""What a file's newest nodes say: attributes, and the data or link target."""

	def __init__(self, ino, mode, uid, gid, mtime, atime):
		self.ino = ino
		self.mode = mode
		self.uid = uid
		self.gid = gid
		self.mtime = mtime
		self.atime = atime
		self.size = 0
		self.fragments = []		# (start, end, node), regular files only
		self.used = set()		# offsets of the nodes this inode still needs
		self.target = None
		self.rdev = None
		self.entries = {}		# name -> ino, directories only


def decode_device(data):
	"""Old 8:8 encoding in 2 bytes, or the 32-bit one with 12-bit major, 20-bit minor."""
	if len(data) == 2:
		v = u16(data, 0)
		return v >> 8 & 0xFF, v & 0xFF
	if len(data) == 4:
		v = u32(data, 0)
		return v >> 8 & 0xFFF, (v & 0xFF) | (v >> 12 & 0xFFF00)
	raise ValueError(f"device number of {len(data)} bytes")


def replay(nodes):
	"""The fragments (start, end, node) that data nodes replayed in version order leave:
	a newer node overwrites an older one where they overlap."""
	fragments = []
	for node in nodes:
		if not node.dsize:
			continue
		start, end = node.data_offset, node.data_offset + node.dsize
		kept = []
		for a, b, old in fragments:
			if b <= start or a >= end:
				kept.append((a, b, old))
				continue
			if a < start:
				kept.append((a, start, old))
			if b > end:
				kept.append((end, b, old))
		kept.append((start, end, node))
		fragments = sorted(kept, key=lambda f: f[0])
	return fragments


class FileSystem:
	"""The tree a mount of the scanned nodes shows."""

	def __init__(self, scan):
		if scan.incompatible is not None:
			raise Jffs2Error(f"incompatible feature node (0x{scan.incompatible.nodetype:04x}) "
				f"at 0x{scan.incompatible.offset:08x}: the kernel refuses to mount this")
		self.errors = []
		self.inode_nodes = {}
		self.names = {}			# parent -> name -> newest dirent
		for node in scan.nodes:
			if not node.valid:
				continue
			if node.nodetype == INODE and node.data_ok:
				self.inode_nodes.setdefault(node.ino, []).append(node)
			elif node.nodetype == DIRENT:
				names = self.names.setdefault(node.pino, {})
				old = names.get(node.name)
				if old is None or node.version >= old.version:
					names[node.name] = node
		self.inodes = {}
		self.decoded = {}
		self.paths = None

	def error(self, ino, text):
		self.errors.append(f"inode {ino}: {text}")

	def inode(self, ino):
		"""The inode, or None when no node makes it exist."""
		if ino in self.inodes:
			return self.inodes[ino]
		nodes = sorted(self.inode_nodes.get(ino, []), key=lambda n: n.version)
		if not nodes:
			if ino == 1 or self.names.get(ino):
				node = Inode(ino, stat.S_IFDIR | 0o755, 0, 0, 0, 0)	# children, no inode
			else:
				node = None
		else:
			node = self.read_inode(ino, nodes)
		if node is not None and stat.S_ISDIR(node.mode):
			names = self.names.get(ino, {})
			node.entries = {name: d.ino for name, d in names.items() if d.ino}
			node.used |= {d.offset for d in names.values()}
		self.inodes[ino] = node
		return node

	def read_inode(self, ino, nodes):
		latest = nodes[-1]
		node = Inode(ino, latest.mode, latest.uid, latest.gid, latest.mtime, latest.atime)
		node.used.add(latest.offset)
		kind = stat.S_IFMT(node.mode)
		if kind not in (stat.S_IFREG, stat.S_IFLNK, stat.S_IFCHR, stat.S_IFBLK):
			return node
		fragments = replay(nodes)
		node.used |= {n.offset for _, _, n in fragments}
		if kind == stat.S_IFREG:
			# A node saying the file is longer than its data reads as the data's length.
			node.size = min(latest.isize, fragments[-1][1] if fragments else 0)
			node.fragments = [(a, min(b, node.size), n) for a, b, n in fragments
				if a < node.size]
			return node
		# A link target or device number is one node's data, whole.
		if len(fragments) != 1 or fragments[0][0] != 0 or \
				fragments[0][1] != fragments[0][2].dsize:
			self.error(ino, f"special inode made of {len(fragments)} pieces of data")
			return None
		data = self.node_data(fragments[0][2])
		if data is None:
			return None
		if kind == stat.S_IFLNK:
			node.target = data
			node.size = len(data)
			return node
		try:
			node.rdev = decode_device(data)
		except ValueError as e:
			self.error(ino, str(e))
			return None
		return node

	def node_data(self, node):
		"""The node's decompressed data, decoded once; None (reported) when it cannot be."""
		if node.offset not in self.decoded:
			try:
				self.decoded[node.offset] = decompress(node, node.payload)
			except ValueError as e:
				self.error(node.ino, f"node at 0x{node.offset:08x}: {e}")
				self.decoded[node.offset] = None
		return self.decoded[node.offset]

	def file_pieces(self, inode):
		"""(file offset, bytes) for the parts of a file that are not holes."""
		for start, end, node in inode.fragments:
			data = None if node.compr == COMPR_ZERO else self.node_data(node)
			if data is not None:
				yield start, data[start - node.data_offset:end - node.data_offset]

	def walk(self):
		"""(path, inode) for every name reachable from the root, sorted by path."""
		if self.paths is not None:
			return self.paths
		out = self.paths = []
		seen_dirs = {1}

		def visit(path, ino):
			node = self.inode(ino)
			out.append((path, node))
			for name in sorted(node.entries):
				child = self.inode(node.entries[name])
				if child is None:
					continue
				if b"/" in name or name in (b".", b".."):
					self.error(ino, f"name {name!r} refused")
					continue
				child_path = path.rstrip(b"/") + b"/" + name
				if stat.S_ISDIR(child.mode):
					if child.ino in seen_dirs:
						self.error(child.ino, f"directory also linked as {child_path!r}")
						continue
					seen_dirs.add(child.ino)
					visit(child_path, child.ino)
				else:
					out.append((child_path, child))

		visit(b"/", 1)
		return out
