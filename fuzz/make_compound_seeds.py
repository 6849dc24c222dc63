#!/usr/bin/env python3
"""Writes the compound file fuzzer's seeds into fuzz/corpus/compound_file: small files laid out as
an office program lays them out (tables, directory, small streams' table and area, large streams)."""
import os
import struct

FREE, END, FAT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD


def build(items, version=3):
    """items: (path, bytes or None for a storage); parents before children."""
    ss = 4096 if version == 4 else 512
    nodes = [dict(name='Root Entry', type=5, left=FREE, right=FREE, child=FREE, start=END, size=0, parent=None)]
    index = {'': 0}
    for path, content in items:
        parent, _, name = path.rpartition('/')
        index[path] = len(nodes)
        nodes.append(dict(name=name, type=1 if content is None else 2, left=FREE, right=FREE, child=FREE,
                          start=END, size=0, parent=parent, content=content))
    for parent in index:
        kids = sorted((i for i in range(1, len(nodes)) if nodes[i]['parent'] == parent),
                      key=lambda i: (len(nodes[i]['name']), nodes[i]['name'].upper()))
        if kids:
            nodes[index[parent]]['child'] = kids[0]
            for a, b in zip(kids, kids[1:]):
                nodes[a]['right'] = b
    mini, minifat = b'', []
    for n in nodes[1:]:
        c = n.get('content')
        if c and len(c) < 4096:
            first = len(mini) // 64
            count = (len(c) + 63) // 64
            mini += c.ljust(count * 64, b'\0')
            minifat += [first + k + 1 for k in range(count - 1)] + [END]
            n['start'], n['size'] = first, len(c)
    sectors = lambda n: (n + ss - 1) // ss
    dir_bytes = ((len(nodes) * 128 + ss - 1) // ss) * ss
    body, fat = [], [FAT]  # one allocation-table sector is enough for a seed

    def place(data):
        chain = []
        for at in range(0, len(data), ss):
            chain.append(len(fat))
            fat.append(None)
            body.append(data[at:at + ss].ljust(ss, b'\0'))
        for a, b in zip(chain, chain[1:] + [END]):
            fat[a] = b
        return chain

    dir_chain = place(b'\0' * dir_bytes)
    minifat_chain = place(b''.join(struct.pack('<I', v) for v in minifat).ljust(sectors(len(minifat) * 4) * ss, b'\xff'))
    mini_chain = place(mini)
    nodes[0]['start'], nodes[0]['size'] = (mini_chain[0] if mini_chain else END), len(mini)
    for n in nodes[1:]:
        c = n.get('content')
        if c and len(c) >= 4096:
            n['start'], n['size'] = place(c)[0], len(c)
    directory = bytearray(dir_bytes)
    for i in range(dir_bytes // 128):
        struct.pack_into('<III', directory, i * 128 + 0x44, FREE, FREE, FREE)
    for i, n in enumerate(nodes):
        at = i * 128
        name = n['name'].encode('utf-16-le')
        directory[at:at + len(name)] = name
        struct.pack_into('<HBBIII', directory, at + 0x40, len(name) + 2, n['type'], 1, n['left'], n['right'], n['child'])
        struct.pack_into('<II', directory, at + 0x74, 0 if n['type'] == 1 else n['start'], n['size'])
    body[0:len(dir_chain)] = [bytes(directory[k * ss:(k + 1) * ss]) for k in range(len(dir_chain))]
    assert len(fat) <= ss // 4
    header = bytearray(ss)
    header[0:8] = b'\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1'
    struct.pack_into('<HHHHH', header, 0x18, 0x3E, version, 0xFFFE, 12 if version == 4 else 9, 6)
    struct.pack_into('<IIIIIIIII', header, 0x28, len(dir_chain) if version == 4 else 0, 1, dir_chain[0], 0, 4096,
                     minifat_chain[0] if minifat_chain else END, len(minifat_chain), END, 0)
    for i in range(109):
        struct.pack_into('<I', header, 0x4C + 4 * i, 0 if i == 0 else FREE)
    table = b''.join(struct.pack('<I', FREE if v is None else v) for v in fat).ljust(ss, b'\xff')
    return bytes(header) + table + b''.join(body)


def text(n, seed):
    return bytes((seed * 31 + k * 7) & 0xFF for k in range(n))


SEEDS = {
    'workbook-and-summary': build([('Workbook', text(4200, 1)), ('\x05SummaryInformation', text(200, 2)),
                                   ('\x05DocumentSummaryInformation', text(130, 3))]),
    'macro-storage': build([('Workbook', text(700, 4)), ('_VBA_PROJECT_CUR', None), ('_VBA_PROJECT_CUR/VBA', None),
                            ('_VBA_PROJECT_CUR/VBA/dir', text(90, 5)), ('_VBA_PROJECT_CUR/PROJECT', text(4100, 6))]),
    'version4': build([('Workbook', text(5000, 7)), ('Ole', text(20, 8))], version=4),
    'only-small': build([('Book', text(100, 9))]),
}

if __name__ == '__main__':
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'compound_file')
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)
