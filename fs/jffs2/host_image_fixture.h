// Images the host's mkfs.jffs2 (and sumtool) made, linked into the test image with copies
// of two of their files, and a walk over their nodes.
#pragma once

#include <kernel/types.h>
#include <lib/string.h>

#include "jffs2_fs.h"

extern "C" {
extern const kernel::u8 jffs2_host_plain_image[], jffs2_host_plain_image_end[];
extern const kernel::u8 jffs2_host_plain_text[], jffs2_host_plain_text_end[];
extern const kernel::u8 jffs2_host_plain_random[], jffs2_host_plain_random_end[];
extern const kernel::u8 jffs2_host_summary_image[], jffs2_host_summary_image_end[];
extern const kernel::u8 jffs2_host_summary_nocm_image[], jffs2_host_summary_nocm_image_end[];
extern const kernel::u8 jffs2_host_special_image[], jffs2_host_special_image_end[];
}

namespace kernel {

constexpr u32 HOST_IMAGE_BLOCK = 0x10000;

struct host_image {
	const char *name;
	const u8 *start;
	const u8 *end;
	u32 size() const { return u32(end - start); }
};

inline const host_image host_plain = {"plain", jffs2_host_plain_image,
					  jffs2_host_plain_image_end};
inline const host_image host_summary = {"summary", jffs2_host_summary_image,
					    jffs2_host_summary_image_end};
inline const host_image host_summary_nocm = {"summary_nocm", jffs2_host_summary_nocm_image,
						 jffs2_host_summary_nocm_image_end};
// The tree plus a hard link, a sparse file, an owned file and device nodes.
inline const host_image host_special = {"special", jffs2_host_special_image,
					     jffs2_host_special_image_end};
inline const host_image host_text = {"text", jffs2_host_plain_text,
						 jffs2_host_plain_text_end};
inline const host_image host_random = {"random", jffs2_host_plain_random,
						   jffs2_host_plain_random_end};

// Calls visit(offset, header) for every node whose header is valid, skipping erased words;
// returns the number of bytes that were neither erased nor inside such a node.
template <typename Visit>
u32
host_image_walk(const host_image &image, Visit visit)
{
	u32 garbage = 0;
	u32 offset = 0;
	while (offset + sizeof(jffs2_node_header) <= image.size()) {
		jffs2_node_header header;
		memcpy(&header, image.start + offset, sizeof header);
		u32 room = HOST_IMAGE_BLOCK - offset % HOST_IMAGE_BLOCK;
		if (header.magic == 0xffff && header.nodetype == 0xffff) {
			offset += 4;
			continue;
		}
		if (jffs2_check_header(&header, room) != jffs2_node_fault::ok) {
			garbage += 4;
			offset += 4;
			continue;
		}
		visit(offset, header);
		offset += jffs2_pad(header.totlen);
	}
	return garbage;
}

// The directory entry called name in the image, or null.
inline const jffs2_raw_dirent *
host_image_dirent(const host_image &image, const char *name)
{
	const jffs2_raw_dirent *found = nullptr;
	host_image_walk(image, [&](u32 offset, const jffs2_node_header &header) {
		if (header.nodetype != JFFS2_NODETYPE_DIRENT)
			return;
		auto rd = reinterpret_cast<const jffs2_raw_dirent *>(image.start + offset);
		if (rd->nsize == strlen(name) && !memcmp(rd + 1, name, rd->nsize))
			found = rd;
	});
	return found;
}

} // namespace kernel
