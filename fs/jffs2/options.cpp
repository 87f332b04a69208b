// Mount options of jffs2, parsed at mount and again at every remount.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/mtd.h>
#include <kernel/printk/printk.h>
#include <lib/text/sscanf.h>
#include <lib/string.h>

#include "super.h"

namespace kernel {

namespace {

int
compr_option(jffs2_mount_state *c, const char *name)
{
	// Only storing raw can be forced; the other modes stay the default priority order.
	if (strcmp(name, "none")) {
		printk(KERN_ERR "jffs2: Error: unknown compressor \"%s\"\n", name);
		return -EINVAL;
	}
	c->compr_override = true;
	c->compr_mode = JFFS2_COMPR_MODE_NONE;
	return 0;
}

int
rp_size_option(jffs2_mount_state *c, const char *value)
{
	char *end = nullptr;
	// Ten digits hold any 32-bit count, so the conversion cannot wrap.
	if (!*value || strlen(value) > 10)
		return -EINVAL;
	u64 kib = simple_strtoull(value, &end, 10);
	if (*end)
		return -EINVAL;
	u64 max_kib = c->mtd->size / 1024;
	if (kib > max_kib) {
		printk(KERN_WARNING "jffs2: Too large reserve pool specified, max is %llu KB\n",
		       (unsigned long long)max_kib);
		return -EINVAL;
	}
	c->rp_size = u32(kib * 1024);
	return 0;
}

int
one_option(jffs2_mount_state *c, const char *opt)
{
	if (!strncmp(opt, "compr=", 6))
		return compr_option(c, opt + 6);
	if (!strncmp(opt, "rp_size=", 8))
		return rp_size_option(c, opt + 8);
	printk(KERN_ERR "jffs2: Error: unrecognized mount option '%s' or missing value\n", opt);
	return -EINVAL;
}

} // namespace

int
jffs2_parse_options(jffs2_mount_state *c, const char *data)
{
	if (!data)
		return 0;
	char *copy = kstrdup(data, GFP_KERNEL);
	if (!copy)
		return -ENOMEM;
	char *rest = copy;
	int err = 0;
	while (char *opt = strsep(&rest, ",")) {
		if (!*opt)
			continue;
		err = one_option(c, opt);
		if (err)
			break;
	}
	kfree(copy);
	return err;
}

} // namespace kernel
