"""Corruption fixtures for tests: one fault written into a copy of a partition's bytes."""
from .layout import DIRENT, DIRENT_SIZE, HEADER_SIZE, INODE, INODE_SIZE, XATTR, XREF, Jffs2Error


def crc_region(node, region):
	"""(start, length) inside the node of the bytes a CRC covers, or None."""
	if not node.valid or node.obsolete:
		return None
	if region == "header":
		return 4, 4			# totlen: the magic or type would make it no node at all
	if region == "node":
		record = {INODE: 60, DIRENT: 32, XATTR: 28, XREF: 24}.get(node.nodetype)
		return (HEADER_SIZE, record - HEADER_SIZE) if record else None
	if region == "data" and node.nodetype == INODE and node.csize:
		return INODE_SIZE, node.csize
	if region == "name" and node.nodetype == DIRENT:
		return DIRENT_SIZE, node.nsize
	return None


def damage_flip(scan, data, args):
	candidates = [n for n in scan.nodes if crc_region(n, args.region)]
	if args.nth >= len(candidates):
		raise Jffs2Error(f"only {len(candidates)} nodes have a {args.region} region")
	node = candidates[args.nth]
	start, length = crc_region(node, args.region)
	at = node.offset + start + length // 2
	data[at] ^= 0x01
	return f"flipped the byte at 0x{at:08x} in the {args.region} region of the " \
		f"{node.kind()} node at 0x{node.offset:08x}"


def block_range(scan, block):
	start = block * scan.erase_size
	if block < 0 or start + scan.erase_size > len(scan.data):
		raise Jffs2Error(f"block {block} is not in the file system")
	return start, start + scan.erase_size


def damage_half_erase(scan, data, args):
	"""An erase cut short: the first half of the block erased, the rest as it was."""
	start, end = block_range(scan, args.block)
	middle = start + scan.erase_size // 2
	data[start:middle] = b"\xff" * (middle - start)
	return f"erased 0x{start:08x}-0x{middle:08x}, left 0x{middle:08x}-0x{end:08x}"


def damage_garbage(scan, data, args):
	start, end = block_range(scan, args.block)
	state = args.seed
	for at in range(start, end):
		state = (state * 1103515245 + 12345) & 0x7FFFFFFF
		data[at] = state >> 16 & 0xFF
	return f"filled 0x{start:08x}-0x{end:08x} with garbage"


DAMAGE = {"flip": damage_flip, "half-erase": damage_half_erase, "garbage": damage_garbage}
