"""Counts the wineserver requests of each deletion in a +server,+debugstr trace
of registry_bench.exe trace (stdin), per tree and method."""
import collections
import re
import sys

begin = re.compile(r'BENCH BEGIN (\w+) (\w+)')
request = re.compile(r'^[0-9a-f]{4}: (\w+)\(')
counts, current = collections.OrderedDict(), None
for line in sys.stdin:
    if 'BENCH END' in line:
        current = None
    elif m := begin.search(line):
        current = counts.setdefault((m[1], m[2]), collections.Counter())
    elif current is not None and (m := request.match(line)) and '() =' not in line:
        current[m[1]] += 1
print('%-9s %-15s %8s  %s' % ('tree', 'method', 'requests', 'by request'))
for (tree, method), c in counts.items():
    print('%-9s %-15s %8d  %s' % (tree, method, sum(c.values()),
                                  ', '.join('%s %d' % kv for kv in c.most_common())))
