// The registry of partition parsers: lookup by name (asking the module loader once for a
// missing one) and by type, and the run that stops at the first parser finding rows.
//
// The list changes only at start-up and module load on the one processor, so it takes no
// sleeping lock; a parser is pinned through its owner's reference while it runs.
#include <kernel/module/kmod.h>
#include <kernel/module/module_ref.h>
#include <kernel/mtd/mtd.h>
#include <kernel/mtd/mtd_partitions.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

list_link parsers = {&parsers, &parsers};

const char *const default_parsers[] = {"cmdlinepart", "ofpart", nullptr};

// The newest parser of that name whose owner could be held, or null.
__init mtd_parser *
parser_get(const char *name)
{
	mtd_parser *p;
	list_for_each_entry(p, &parsers, list)
		if (!strcmp(p->name, name) && try_module_get(p->owner))
			return p;
	return nullptr;
}

void
report_found(int count, const mtd_parser *p, const mtd_device *mtd)
{
	printk(KERN_NOTICE "%d %s partitions found on MTD device %s\n", count, p->name, mtd->name);
}

} // namespace

__init void
register_mtd_parser(mtd_parser *parser)
{
	list_add(&parser->list, &parsers);
}

void
deregister_mtd_parser(mtd_parser *parser)
{
	list_del(&parser->list);
}

__init int
mtd_parse_partitions(mtd_device *mtd, const char *const *names, mtd_partition_entry **rows,
		     void *data)
{
	int ret = 0;
	for (const char *const *name = names ? names : default_parsers; *name; name++) {
		mtd_parser *p = parser_get(*name);
		if (!p) {
			(void)__request_module(true, "%s", *name);	// looked up again below
			p = parser_get(*name);
		}
		if (!p)
			continue;
		ret = p->parse(mtd, rows, data);
		module_put(p->owner);
		if (ret > 0) {
			report_found(ret, p, mtd);
			break;
		}
	}
	return ret;
}

int
parse_mtd_partitions_by_type(mtd_device *mtd, u32 type, mtd_partition_entry **rows, void *data)
{
	int ret = 0;
	mtd_parser *p;
	list_for_each_entry(p, &parsers, list) {
		if (p->type != type || !try_module_get(p->owner))
			continue;
		ret = p->parse(mtd, rows, data);
		module_put(p->owner);
		if (ret > 0) {
			report_found(ret, p, mtd);
			return ret;
		}
	}
	return ret;
}

} // namespace kernel
