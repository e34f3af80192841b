"""What the release checks know of a kelvo tree, each found on its own.

The files the link loaded come from the linker's trace (kelvo.trace, which
the linker writes as it links), never from the map the build reads; their
Debian packages from dpkg; the program's machine and linker from its own
headers; a package's files from the package itself.
"""

import dataclasses
import gzip
import io
import os
import re
import shutil
import struct
import subprocess
import tarfile
import tempfile
import zipfile

ENDS_WITHIN_SECONDS = 120  # only against a hang


class Skip(Exception):
    """The check cannot run here, for the reason given."""


def run(*command, binary=False, check=True):
    return subprocess.run(command, check=check, capture_output=True, text=not binary,
                          timeout=ENDS_WITHIN_SECONDS).stdout


# --- The program's own headers ----------------------------------------------

# The machines an ELF header's e_machine names, as rpm names them; ARM's
# hard-float ABI is a flag of its own (EF_ARM_ABI_FLOAT_HARD).
ELF_MACHINES = {62: "x86_64", 183: "aarch64", 3: "i686", 21: "ppc64le", 22: "s390x",
                243: "riscv64", 8: "mips64el"}
ELF_ARM = 40
EF_ARM_ABI_FLOAT_HARD = 0x400
PE_MACHINES = {0x8664: "x86_64", 0xAA64: "aarch64", 0x14C: "i686"}


@dataclasses.dataclass(frozen=True)
class Program:
    """A kelvo binary: its format, machine and the notes its link left."""
    data: bytes

    @property
    def windows(self):
        return self.data[:2] == b"MZ"

    def _pe_header(self):
        offset = struct.unpack_from("<I", self.data, 0x3C)[0]
        if self.data[offset:offset + 4] != b"PE\0\0":
            raise ValueError("an MZ file without a PE header")
        return offset + 4

    def _elf_order(self):
        if self.data[:4] != b"\x7fELF":
            raise ValueError("neither an ELF nor a PE file")
        return "<" if self.data[5] == 1 else ">"

    @property
    def machine(self):
        """The machine the program is for, as rpm names it (x86_64, armv7hl...)."""
        if self.windows:
            code = struct.unpack_from("<H", self.data, self._pe_header())[0]
            return PE_MACHINES.get(code, f"PE machine {code:#x}")
        order = self._elf_order()
        code = struct.unpack_from(order + "H", self.data, 18)[0]
        if code == ELF_ARM:
            flags_at = 48 if self.data[4] == 2 else 36
            flags = struct.unpack_from(order + "I", self.data, flags_at)[0]
            return "armv7hl" if flags & EF_ARM_ABI_FLOAT_HARD else "armv5tel"
        return ELF_MACHINES.get(code, f"ELF machine {code}")

    def pe_linker_version(self):
        """The linker version a PE file's optional header gives (major, minor)."""
        optional = self._pe_header() + 20
        return struct.unpack_from("<BB", self.data, optional + 2)

    def elf_section(self, wanted):
        """The bytes of an ELF section, or None where there is none."""
        order = self._elf_order()
        wide = self.data[4] == 2
        if wide:
            shoff, = struct.unpack_from(order + "Q", self.data, 0x28)
            shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", self.data, 0x3A)
            layout = order + "IIQQQQ"
        else:
            shoff, = struct.unpack_from(order + "I", self.data, 0x20)
            shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", self.data, 0x2E)
            layout = order + "IIIIII"
        sections = []
        for index in range(shnum):
            name, _, _, _, offset, size = struct.unpack_from(layout, self.data,
                                                             shoff + index * shentsize)
            sections.append((name, offset, size))
        _, names_offset, _ = sections[shstrndx]
        for name, offset, size in sections:
            end = self.data.index(b"\0", names_offset + name)
            if self.data[names_offset + name:end].decode() == wanted:
                return self.data[offset:offset + size]
        return None

    def comments(self):
        """The strings of an ELF program's .comment: compilers and linker."""
        section = self.elf_section(".comment") or b""
        return [text.decode() for text in section.split(b"\0") if text]


def read_program(path):
    with open(path, "rb") as binary:
        return Program(binary.read())


# --- What the link loaded: the linker's trace -------------------------------

# GNU ld up to 2.40 writes an archive member as "(archive)member", lld as
# "archive(member)".
GNU_MEMBER = re.compile(r"^\((?P<archive>[^()]+)\)(?P<member>[^()]+)$")
LLD_MEMBER = re.compile(r"^(?P<archive>[^()]+)\((?P<member>[^()]+)\)$")
# Older GNU ld starts with "ld: mode elf_x86_64".
GNU_MODE = re.compile(r"^\S+: mode \S+$")


@dataclasses.dataclass
class Linked:
    """A file outside the tree that the link took in."""
    path: str  # its real path
    kind: str  # "object", "archive" (of which members were taken) or "shared"
    members: set = dataclasses.field(default_factory=set)
    package: str = None  # None: no Debian package ships it
    version: str = None
    source: str = None
    source_version: str = None
    architecture: str = None
    built_using: str = ""  # the sources its package says it was built from


def kind_of(path):
    """object, shared, archive (as searched, not taken), or script."""
    with open(path, "rb") as file:
        head = file.read(512)
    if head.startswith(b"!<arch>\n") or head.startswith(b"!<thin>\n"):
        return "archive"
    if head.startswith(b"\x7fELF"):
        order = "<" if head[5] == 1 else ">"
        return "shared" if struct.unpack_from(order + "H", head, 16)[0] == 3 else "object"
    if head and all(32 <= byte < 127 or byte in b"\t\r\n" for byte in head):
        return "script"  # libc.so: a linker script, which names the libraries
    return "object"  # a COFF object, for a Windows program


class Tree:
    """A kelvo tree and the program it built."""

    def __init__(self, tree, program):
        self.dir = tree
        self.program_path = program
        self.program = read_program(program)
        self.trace = os.path.join(tree, "kelvo.trace")
        self._linked = None

    def linked(self):
        """Every file outside the tree the link took code from, in the order loaded."""
        if self._linked is None:
            self._linked = self._read_trace()
            self._find_packages(self._linked)
        return self._linked

    @property
    def dynamic(self):
        return any(linked.kind == "shared" for linked in self.linked())

    def components(self):
        """What the notices must name. A dynamic kelvo's start files come with
        the C library it loads, so there only what it loads, and the members
        it takes from archives, count."""
        linked = self.linked()
        if self.dynamic:
            return [item for item in linked if item.kind != "object"]
        return linked

    def _resolve(self, named):
        path = named if os.path.isabs(named) else os.path.join(self.dir, named)
        if not os.path.exists(path):
            raise AssertionError(f"{self.trace} names {named}, which is no file")
        return os.path.realpath(path)

    def _own(self, real):
        return real.startswith(os.path.realpath(self.dir) + os.sep)

    def _read_trace(self):
        if not os.path.exists(self.trace):
            raise AssertionError(f"{self.trace} is missing: kelvo's link was not traced")
        found = {}
        with open(self.trace, encoding="utf-8") as lines:
            for line in lines:
                line = line.rstrip("\n")
                if not line or GNU_MODE.match(line):
                    continue
                member = GNU_MEMBER.match(line) or LLD_MEMBER.match(line)
                if member:
                    real = self._resolve(member["archive"])
                    if not self._own(real):
                        found.setdefault(real, Linked(real, "archive")).members.add(
                            member["member"])
                    continue
                real = self._resolve(line)
                kind = kind_of(real)
                if kind in ("object", "shared") and not self._own(real):
                    found.setdefault(real, Linked(real, kind))
        if not found:
            raise AssertionError(f"{self.trace} names no file from outside the tree")
        return list(found.values())

    @staticmethod
    def _find_packages(linked):
        # dpkg knows a file by the path its package ships it at, which merged
        # /usr hides: /lib's files are found at /usr/lib.
        candidates = {}
        for item in linked:
            names = [item.path]
            if re.match(r"^/usr/(lib|bin|sbin)/", item.path):
                names.append(item.path[len("/usr"):])
            candidates[item.path] = names
        everything = [name for names in candidates.values() for name in names]
        owners = {}
        for line in run("dpkg-query", "--search", *everything, check=False).splitlines():
            owner = re.match(r"^([^:, ]+)(:[^:, ]+)?: (/.*)$", line)
            if owner:
                owners[owner[3]] = owner[1] + (owner[2] or "")
        for item in linked:
            qualified = next((owners[name] for name in candidates[item.path] if name in owners),
                             None)
            if qualified is None:
                continue
            facts = run("dpkg-query", "--show", "--showformat=${Package}\t${Version}\t"
                        "${source:Package}\t${source:Version}\t${Architecture}\t"
                        "${Built-Using}", qualified)
            (item.package, item.version, item.source, item.source_version,
             item.architecture, item.built_using) = facts.split("\t")


def follow_built_using(components, table):
    """A cross toolchain's package is built from a source that wraps others'
    (cross-toolchain-base wraps glibc) and names them in its Built-Using: the
    one under its own source's licences is the code linked, and becomes the
    component's source."""
    for item in components:
        if not item.package or not item.built_using:
            continue
        own = source_licences(item.source, table)
        if not own:
            continue
        for wrapped in item.built_using.split(", "):
            named = re.match(r"^(\S+) \(= ([^)]+)\)$", wrapped)
            if named and source_licences(named[1], table) == own:
                item.source, item.source_version = named[1], named[2]
                break


def sources_of(components):
    """{source: source version} of the components Debian ships, in link order."""
    sources = {}
    for item in components:
        if item.package:
            sources.setdefault(item.source, item.source_version)
    return sources


def licences(table_path):
    """The licence table: [(source pattern, member pattern, SPDX expression)]."""
    rows = []
    with open(table_path, encoding="utf-8") as table:
        for line in table:
            if line.strip() and not line.startswith("#"):
                fields = line.rstrip("\n").split("\t")
                if len(fields) != 4 or not all(fields):
                    raise AssertionError(f"{table_path} has a row that is not four fields, "
                                         f"none empty: {line!r}")
                source, member, expression, _ = fields
                rows.append((re.compile(source), re.compile(member), expression))
    return rows


def source_licences(source, table):
    """Every licence the table gives a source, in its order."""
    return list(dict.fromkeys(expression for source_pattern, _, expression in table
                              if source_pattern.search(source)))


def linked_names(item):
    """What the table matches for a linked file: "archive(member)" for each
    member taken, else the file's name."""
    name = os.path.basename(item.path)
    if item.kind == "archive":
        return [f"{name}({member})" for member in sorted(item.members)]
    return [name]


def licence_terms(items, table):
    """The SPDX terms, joined by AND, of everything the items hold, each
    member under the first row that matches its source and itself."""
    found = set()
    for item in items:
        for name in linked_names(item):
            expression = next((expression for source_pattern, member_pattern, expression in table
                               if source_pattern.search(item.source) and
                               member_pattern.search(name)), None)
            if expression is None:
                raise AssertionError(f"the licence table gives {name} of {item.source} no "
                                     "licence")
            found |= set(expression.split(" AND "))
    return found


# --- The packages cpack made of the tree ------------------------------------

def expected_kinds(program):
    """The packages a tree makes here: CMake's packaging finds the same tools."""
    if program.windows:
        return ["zip"]
    kinds = []
    if shutil.which("dpkg-deb"):
        kinds.append("deb")
    if shutil.which("rpmbuild"):
        kinds.append("rpm")
    return kinds + ["tgz"]


KIND_OF_NAME = {".deb": "deb", ".rpm": "rpm", ".tar.gz": "tgz", ".zip": "zip"}


class Package:
    """One package file, read without unpacking it to disk."""

    def __init__(self, path):
        self.path = path
        self.name = os.path.basename(path)
        self.kind = next(kind for ending, kind in KIND_OF_NAME.items()
                         if self.name.endswith(ending))
        self._files = None

    def files(self):
        """{path inside the package, without a leading "./": bytes}."""
        if self._files is None:
            self._files = {name.removeprefix("./"): data for name, data in self._read()}
        return self._files

    def _read(self):
        if self.kind == "zip":
            with zipfile.ZipFile(self.path) as archive:
                return [(info.filename, archive.read(info)) for info in archive.infolist()
                        if not info.is_dir()]
        if self.kind == "rpm":
            return read_cpio(run("rpm2cpio", self.path, binary=True))
        if self.kind == "deb":
            archive = tarfile.open(fileobj=io.BytesIO(
                run("dpkg-deb", "--fsys-tarfile", self.path, binary=True)))
        else:
            archive = tarfile.open(self.path)
        with archive:
            return [(member.name, archive.extractfile(member).read())
                    for member in archive.getmembers() if member.isfile()]

    def one(self, ending):
        """The bytes of the one file whose path ends so."""
        found = [data for name, data in self.files().items()
                 if name == ending or name.endswith("/" + ending)]
        if len(found) != 1:
            raise AssertionError(f"{self.name} holds {len(found)} files named {ending}, not one")
        return found[0]

    def program(self):
        return Program(self.one("kelvo.exe" if self.kind == "zip" else "bin/kelvo"))

    def notices(self):
        if self.kind == "deb":
            return gzip.decompress(self.one("THIRD-PARTY-NOTICES.txt.gz")).decode()
        return self.one("THIRD-PARTY-NOTICES.txt").decode()

    def field(self, name):
        """A field of a .deb's control file or an .rpm's header; "" where unset."""
        if self.kind == "deb":
            return run("dpkg-deb", "--field", self.path, name).strip()
        # A database of its own: rpm would make one in $HOME.
        with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(self.path)) + "/..",
                                         prefix="rpmdb-") as database:
            value = run("rpm", "--dbpath", os.path.abspath(database), "-qp", "--queryformat",
                        f"%{{{name}}}", self.path)
        return "" if value == "(none)" else value


def read_cpio(data):
    """The files of an rpm's payload, a cpio archive in the "newc" format."""
    files = []
    offset = 0
    while True:
        if data[offset:offset + 6] not in (b"070701", b"070702"):
            raise AssertionError("the rpm's payload is not a newc cpio archive")
        fields = [int(data[offset + 6 + 8 * i:offset + 14 + 8 * i], 16) for i in range(13)]
        mode, size, name_size = fields[1], fields[6], fields[11]
        name_start = offset + 110
        name = data[name_start:name_start + name_size - 1].decode()
        body = (name_start + name_size + 3) & ~3
        if name == "TRAILER!!!":
            return files
        if mode & 0o170000 == 0o100000:
            files.append((name, data[body:body + size]))
        offset = (body + size + 3) & ~3


class Packages:
    """The packages made of a tree into a folder, and the bill of materials."""

    def __init__(self, folder, program):
        self.folder = folder
        self.expected = expected_kinds(program)
        if not os.path.isdir(folder):
            raise AssertionError(f"{folder} is missing: the packages were not made")
        names = sorted(os.listdir(folder))
        self.all = [Package(os.path.join(folder, name)) for name in names
                    if any(name.endswith(ending) for ending in KIND_OF_NAME)]
        kinds = sorted(package.kind for package in self.all)
        if kinds != sorted(self.expected):
            raise AssertionError(f"{folder} holds {[p.name for p in self.all]}, "
                                 f"not one each of {self.expected}")
        self.boms = [os.path.join(folder, name) for name in names if name.endswith(".cdx.json")]

    def of(self, kind):
        found = [package for package in self.all if package.kind == kind]
        if not found:
            raise Skip(f"this tree makes no {kind} package here (it makes "
                       f"{', '.join(self.expected)})")
        return found[0]

    def bom_path(self):
        if len(self.boms) != 1:
            raise AssertionError(f"{self.folder} holds {len(self.boms)} bills of materials, "
                                 "not one")
        return self.boms[0]
