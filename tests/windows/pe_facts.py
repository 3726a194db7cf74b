#!/usr/bin/env python3
"""pe_facts.py FILE: prints facts of a PE file that objdump does not state
plainly, one `key=value` per line, for check_pe.sh to compare:

  machine=0x8664                      the COFF machine
  magic=0x20b                         0x20b is PE32+
  export.NAME.section=.rdata          the section holding an export
  export.NAME.executable=0|1          whether that section holds code
  version.languages=1041              languages of the version resource
  version.file=0.2.4.2                VS_FIXEDFILEINFO file version
  version.product=1.0.0.0             VS_FIXEDFILEINFO product version
  version.table=041103a4              key of each string table
  version.string.KEY=TEXT             each string of the string tables
  version.translation=1041/932        each language/code page pair

Exits 2 when the file is not a PE file it can read."""
import struct
import sys

RT_VERSION = 16
SCN_CNT_CODE = 0x00000020
SCN_MEM_EXECUTE = 0x20000000


class PeError(Exception):
    pass


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PeError("no MZ header")
        (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        coff = pe_offset + 4
        (self.machine, sections, _, _, _, optional_size,
         _) = struct.unpack_from("<HHIIIHH", data, coff)
        optional = coff + 20
        (self.magic,) = struct.unpack_from("<H", data, optional)
        if self.magic == 0x20B:
            count_at, dirs_at = optional + 108, optional + 112
        elif self.magic == 0x10B:
            count_at, dirs_at = optional + 92, optional + 96
        else:
            raise PeError("unknown optional header magic 0x%x" % self.magic)
        (count,) = struct.unpack_from("<I", data, count_at)
        self.directories = [struct.unpack_from("<II", data, dirs_at + 8 * i)
                            for i in range(count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            header = table + 40 * i
            name = data[header:header + 8].rstrip(b"\0").decode("ascii", "replace")
            (vsize, vaddr, raw_size, raw_at) = struct.unpack_from(
                "<IIII", data, header + 8)
            (flags,) = struct.unpack_from("<I", data, header + 36)
            self.sections.append((name, vaddr, max(vsize, raw_size), raw_at, flags))

    def section_of(self, rva):
        for section in self.sections:
            if section[1] <= rva < section[1] + section[2]:
                return section
        return None

    def offset(self, rva):
        section = self.section_of(rva)
        if section is None:
            raise PeError("RVA 0x%x lies in no section" % rva)
        return section[3] + rva - section[1]

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def text_at(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("latin-1")


def export_facts(pe):
    rva, size = pe.directory(0)
    if not rva:
        return []
    at = pe.offset(rva)
    (_, _, _, _, _, _, functions, names, address_table, name_table,
     ordinal_table) = struct.unpack_from("<IIHHIIIIIII", pe.data, at)
    facts = []
    for i in range(names):
        (name_rva,) = struct.unpack_from("<I", pe.data, pe.offset(name_table) + 4 * i)
        (ordinal,) = struct.unpack_from("<H", pe.data, pe.offset(ordinal_table) + 2 * i)
        if ordinal >= functions:
            raise PeError("export ordinal %d out of range" % ordinal)
        (target,) = struct.unpack_from("<I", pe.data, pe.offset(address_table) + 4 * ordinal)
        name = pe.text_at(name_rva)
        if rva <= target < rva + size:
            facts.append(("export.%s.forwarder" % name, pe.text_at(target)))
            continue
        section = pe.section_of(target)
        if section is None:
            facts.append(("export.%s.section" % name, "(none)"))
            continue
        facts.append(("export.%s.section" % name, section[0]))
        code = bool(section[4] & (SCN_CNT_CODE | SCN_MEM_EXECUTE))
        facts.append(("export.%s.executable" % name, "1" if code else "0"))
    return facts


def resource_entries(pe, base, directory):
    """(id, is_directory, offset) of each entry of a resource directory."""
    (_, _, _, _, named, numbered) = struct.unpack_from("<IIHHHH", pe.data, base + directory)
    entries = []
    for i in range(named + numbered):
        (name, target) = struct.unpack_from("<II", pe.data, base + directory + 16 + 8 * i)
        ident = None if name & 0x80000000 else name
        entries.append((ident, bool(target & 0x80000000), target & 0x7FFFFFFF))
    return entries


def version_resources(pe):
    """(language, bytes) of each RT_VERSION resource."""
    rva, _ = pe.directory(2)
    if not rva:
        return []
    base = pe.offset(rva)
    found = []
    for ident, is_dir, offset in resource_entries(pe, base, 0):
        if ident != RT_VERSION or not is_dir:
            continue
        for _, name_is_dir, name_offset in resource_entries(pe, base, offset):
            if not name_is_dir:
                continue
            for language, leaf_is_dir, leaf in resource_entries(pe, base, name_offset):
                if leaf_is_dir:
                    continue
                (data_rva, size, _, _) = struct.unpack_from("<IIII", pe.data, base + leaf)
                start = pe.offset(data_rva)
                found.append((language, pe.data[start:start + size]))
    return found


def align4(offset):
    return (offset + 3) & ~3


def version_node(block, at):
    """One node of a version block: (key, type, value bytes, children, end)."""
    (length, value_length, kind) = struct.unpack_from("<HHH", block, at)
    if length < 6 or at + length > len(block):
        raise PeError("version node at %d has a bad length" % at)
    end = at + length
    key_at = at + 6
    key_end = key_at
    while block[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = block[key_at:key_end].decode("utf-16-le")
    value_at = align4(key_end + 2)
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = block[value_at:min(value_at + value_bytes, end)]
    children = []
    child = align4(value_at + value_bytes)
    while child + 6 <= end:
        node = version_node(block, child)
        children.append(node)
        child = align4(node[4])
    return key, kind, value, children, end


def text_value(value):
    return value.decode("utf-16-le", "replace").split("\0", 1)[0]


def version_facts(pe):
    facts = []
    resources = version_resources(pe)
    facts.append(("version.languages", ",".join(str(lang) for lang, _ in resources)))
    for _, block in resources:
        key, _, value, children, _ = version_node(block, 0)
        if key != "VS_VERSION_INFO" or len(value) < 52:
            raise PeError("version resource without VS_FIXEDFILEINFO")
        fixed = struct.unpack_from("<13I", value, 0)
        if fixed[0] != 0xFEEF04BD:
            raise PeError("VS_FIXEDFILEINFO signature 0x%x" % fixed[0])
        for name, ms, ls in (("file", fixed[2], fixed[3]), ("product", fixed[4], fixed[5])):
            facts.append(("version." + name, "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF,
                                                              ls >> 16, ls & 0xFFFF)))
        for child_key, _, _, grandchildren, _ in children:
            if child_key == "StringFileInfo":
                for table, _, _, strings, _ in grandchildren:
                    facts.append(("version.table", table))
                    for string_key, _, string_value, _, _ in strings:
                        facts.append(("version.string." + string_key, text_value(string_value)))
            elif child_key == "VarFileInfo":
                for var_key, _, var_value, _, _ in grandchildren:
                    if var_key != "Translation":
                        continue
                    for i in range(0, len(var_value) - 3, 4):
                        language, code_page = struct.unpack_from("<HH", var_value, i)
                        facts.append(("version.translation", "%d/%d" % (language, code_page)))
    return facts


def main(argv):
    if len(argv) != 2:
        print("usage: pe_facts.py FILE", file=sys.stderr)
        return 2
    try:
        with open(argv[1], "rb") as f:
            pe = Pe(f.read())
        facts = [("machine", "0x%x" % pe.machine), ("magic", "0x%x" % pe.magic)]
        facts += export_facts(pe)
        facts += version_facts(pe)
    except (OSError, PeError, struct.error, ValueError) as error:
        print("pe_facts: %s: %s" % (argv[1], error), file=sys.stderr)
        return 2
    for key, value in facts:
        print("%s=%s" % (key, value))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
