// The squashfs 4.0 super block: the 96 bytes at the start of every image. The file system
// reads all of it; the flash start-up code and the "squashfs-split" parser only find an image
// by its magic and size it by bytes_used. Every multi-byte field is little-endian, which is
// the processor's own order, so the record is read in place.
#pragma once

#include <stddef.h>

#include <kernel/types.h>
#include <uapi/fs/magic.h>

namespace kernel {

constexpr size_t SQUASHFS_SUPER_BLOCK_SIZE = 96;

constexpr s16 SQUASHFS_MAJOR = 4;
constexpr s16 SQUASHFS_MINOR = 0;

// Compressor ids.
constexpr s16 SQUASHFS_ZLIB = 1;
constexpr s16 SQUASHFS_LZMA = 2;
constexpr s16 SQUASHFS_LZO = 3;
constexpr s16 SQUASHFS_XZ = 4;

// The only flag the mount interprets: compressor options follow the super block.
constexpr u16 SQUASHFS_COMP_OPT = 0x400;

// A table start of all ones: the table is absent (xattr ids, export table).
constexpr u64 SQUASHFS_INVALID_BLK = ~u64(0);

// Position of an inode: metadata block start (bits 16 and up) and offset inside the
// uncompressed block (low 16 bits, at most 8192).
using squashfs_inode_ref = u64;

struct squashfs_super_block {
	u32 magic;
	u32 inode_count;
	u32 mkfs_time;
	u32 block_size;
	u32 fragment_count;
	s16 compression;
	u16 block_log;
	u16 flags;
	u16 id_count;
	s16 version_major;
	s16 version_minor;
	squashfs_inode_ref root_inode;
	s64 bytes_used;
	u64 id_table_start;
	u64 xattr_id_table_start;
	u64 inode_table_start;
	u64 directory_table_start;
	u64 fragment_table_start;
	u64 export_table_start;
};

static_assert(sizeof(squashfs_super_block) == SQUASHFS_SUPER_BLOCK_SIZE);
static_assert(offsetof(squashfs_super_block, inode_count) == 4);
static_assert(offsetof(squashfs_super_block, block_size) == 12);
static_assert(offsetof(squashfs_super_block, fragment_count) == 16);
static_assert(offsetof(squashfs_super_block, compression) == 20);
static_assert(offsetof(squashfs_super_block, block_log) == 22);
static_assert(offsetof(squashfs_super_block, flags) == 24);
static_assert(offsetof(squashfs_super_block, id_count) == 26);
static_assert(offsetof(squashfs_super_block, version_major) == 28);
static_assert(offsetof(squashfs_super_block, version_minor) == 30);
static_assert(offsetof(squashfs_super_block, root_inode) == 32);
static_assert(offsetof(squashfs_super_block, bytes_used) == 40);
static_assert(offsetof(squashfs_super_block, id_table_start) == 48);
static_assert(offsetof(squashfs_super_block, xattr_id_table_start) == 56);
static_assert(offsetof(squashfs_super_block, inode_table_start) == 64);
static_assert(offsetof(squashfs_super_block, directory_table_start) == 72);
static_assert(offsetof(squashfs_super_block, fragment_table_start) == 80);
static_assert(offsetof(squashfs_super_block, export_table_start) == 88);

// The flash code reads only the magic and bytes_used (its low 32 bits), from the first
// 48 bytes of an image.
constexpr size_t SQUASHFS_HEAD_BYTES = offsetof(squashfs_super_block, bytes_used) + 8;
static_assert(SQUASHFS_HEAD_BYTES == 48);

} // namespace kernel
