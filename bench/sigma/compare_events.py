"""Compares two event files on what the rules read: per event, only the fields
that some rule of the event's log-source category names, compared without
regard to case, after the differences that no rule can see between two runs
are made equal: the removal script's random digits, the numbers of the standard
uninstaller's temporary files, the user's name in paths and in User, the
names of the sample's subkeys below the product's keys, and the process ids,
which a keyword search would read too. Events are compared as sets, since a
rule fires on any one event: two samples of different depth give the same
set. Prints the fields compared per category, then every event that one file
has and the other lacks; exit code 0 when they agree.

    python3 compare_events.py RULES_DIR A.jsonl B.jsonl
"""

import collections
import glob
import json
import os
import re
import sys

import yaml

LOADER = getattr(yaml, "CSafeLoader", yaml.SafeLoader)
RUN_IDS = ("ProcessId", "ParentProcessId")


def fields_read(rules_dir):
    """{category: set of field names} over every Windows rule; "*" when a
    rule of that category searches keywords in any field."""
    read = collections.defaultdict(set)
    for path in glob.glob(os.path.join(rules_dir, "**", "*.yml"), recursive=True):
        with open(path, encoding="utf-8") as f:
            try:
                docs = [d for d in yaml.load_all(f, Loader=LOADER) if isinstance(d, dict)]
            except yaml.YAMLError:
                continue
        for doc in docs:
            category = (doc.get("logsource") or {}).get("category")
            detection = doc.get("detection") or {}
            if not category:
                continue
            for name, search in detection.items():
                if name in ("condition", "timeframe"):
                    continue
                for part in search if isinstance(search, list) else [search]:
                    if isinstance(part, dict):
                        read[category] |= {key.split("|", 1)[0] for key in part}
                    else:
                        read[category].add("*")
    return read


def normalised(value):
    text = str(value).lower()
    text = re.sub(r"tessavine-[0-9a-f]{32}", "tessavine-<digits>", text)
    text = re.sub(r"\\ns[a-z][0-9a-f]{1,4}\.tmp", r"\\ns<n>.tmp", text)
    text = re.sub(r"\\users\\[^\\]+\\", r"\\users\\<user>\\", text)
    text = re.sub(r"^workstation\\.*$", r"workstation\\<user>", text)
    text = re.sub(r"(\\uninstall\\tessavine|\\software\\tessavine)\\.*", r"\1\\<subkey>", text)
    return text


def key_of(event, read):
    categories = event["_category"] if isinstance(event["_category"], list) else [event["_category"]]
    names = set()
    for category in categories:
        names |= read.get(category, set())
    if "*" in names:
        names = {n for n in event if not n.startswith("_") and n not in RUN_IDS}
    return (tuple(categories),) + tuple(sorted((n, normalised(event[n])) for n in names
                                               if n in event and event[n] is not None))


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    read = fields_read(argv[0])
    files = []
    for path in argv[1:]:
        with open(path, encoding="utf-8") as f:
            files.append([json.loads(line) for line in f if line.strip()])
    categories = sorted({c for events in files for e in events for c in (
        e["_category"] if isinstance(e["_category"], list) else [e["_category"]])})
    for category in categories:
        print("%s: rules read %s" % (category, ", ".join(sorted(read.get(category, ())))))
    sets = [{key_of(e, read) for e in events} for events in files]
    agree = True
    for mine, other, name in ((sets[0], sets[1], argv[1]), (sets[1], sets[0], argv[2])):
        for key in sorted(mine - other):
            agree = False
            print("only in %s: %s %s" % (os.path.basename(name), "/".join(key[0]), dict(key[1:])))
    print("agree on every field the rules read" if agree else "differ")
    return 0 if agree else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
