#!/usr/bin/python3
"""Checks what the packages of a kelvo tree say of the program and its link.

    artefacts_test.py make-packages --tree DIR --packages DIR --cpack CPACK [--config CONFIG]
    artefacts_test.py CHECK --tree DIR --program PATH --packages DIR --licences TSV
                      [--version VERSION]

make-packages makes the tree's packages with cpack into a folder of their
own; each CHECK, named as CTest names it, reads them. What the link used comes
from the linker's trace, never from the build's own reading of its map.
Ends with 0 where the check passes, 1 where it fails, saying why, and 77
where it cannot run here, saying why.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import urllib.parse

import spdx

from artefacts import (Package, Packages, Skip, Tree, follow_built_using, licence_terms,
                       licences, read_program, run, sources_of)

SKIPPED = 77
CYCLONEDX = "http://cyclonedx.org/schema/"
# Debian's names for the machines rpm names.
DEBIAN_ARCHITECTURES = {"x86_64": "amd64", "aarch64": "arm64", "i686": "i386", "armv7hl": "armhf",
                        "armv5tel": "armel", "ppc64le": "ppc64el", "s390x": "s390x",
                        "riscv64": "riscv64", "mips64el": "mips64el"}
COMMON_LICENSES = "/usr/share/common-licenses"


class Context:
    """The tree under test and its packages, read once, as a check asks."""

    def __init__(self, args):
        self.args = args
        self.failures = []
        if not args.tree:
            raise Skip("no kelvo tree wrote down how it built the kelvo under test, so there are "
                       "no packages of it to make")
        self.program = read_program(args.program)
        self._tree = None
        self._packages = None
        self._bom = None

    @property
    def checked_tree(self):
        return self._tree

    @property
    def checked_packages(self):
        return self._packages

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
        return condition

    def packages(self):
        if self._packages is None:
            self._packages = Packages(self.args.packages, self.program)
        return self._packages

    def tree(self):
        """The link's components; where dpkg is missing, the build makes no notices."""
        if not shutil.which("dpkg-query"):
            raise Skip("dpkg-query is not on PATH: without it the build makes no notices, "
                       "no copyright file and no bill of materials (install Debian's dpkg)")
        if self._tree is None:
            self._tree = Tree(self.args.tree, self.args.program)
            follow_built_using(self._tree.linked(), self.table())
        return self._tree

    def bom(self):
        if self._bom is None:
            self.tree()
            with open(self.packages().bom_path(), encoding="utf-8") as text:
                self._bom = json.load(text)
        return self._bom

    def table(self):
        return licences(self.args.licences)


def terms(expression):
    """The terms an SPDX expression joins with AND."""
    return set(expression.split(" AND "))


def upstream_version(version):
    """A Debian version without its epoch and revision."""
    return version.split(":", 1)[-1].rsplit("-", 1)[0]


def installed_version(package):
    return run("dpkg-query", "--show", "--showformat=${Version}", package)


# --- The notices -------------------------------------------------------------

def listed_components(notices):
    """The notices' Components section: {source: {version, licence, packages, files}},
    files as {real path: members (0 for a whole file)}; and the text naming
    the files no package ships."""
    lines = notices.split("\n")
    if "Components" not in lines:
        raise AssertionError("the notices have no Components section")
    blocks = {}
    block = None
    rest = ""
    for index in range(lines.index("Components") + 1, len(lines)):
        line = lines[index]
        if heading := re.match(r"^  (\S+) (\S+): (.+)$", line):
            block = {"version": heading[2], "licence": heading[3], "packages": [], "files": {}}
            blocks[heading[1]] = block
        elif block is not None and (origin := re.match(r"^    from (.+):$", line)):
            block["packages"] = origin[1].split(", ")
        elif block is not None and (file := re.match(r"^      (/.+?)(?: \((\d+) members\))?$",
                                                     line)):
            block["files"][os.path.realpath(file[1])] = int(file[2] or 0)
        elif line and not line.startswith(" "):
            rest = "\n".join(lines[index:])
            break
    unidentified = rest.split("\n\n", 1)[0] if rest.startswith("Also linked") else ""
    return blocks, unidentified


def check_notices_name_every_linked_file(context):
    """Each package's notices name every file the link took in, under its
    source with its version, and from its package with its version; and
    nothing the link did not take."""
    tree = context.tree()
    components = tree.components()
    for package in context.packages().all:
        blocks, unidentified = listed_components(package.notices())
        where = f"the notices in {package.name}"
        for item in components:
            if item.package is None:
                context.expect(item.path in unidentified,
                               f"{where} do not name {item.path}, which no package ships")
                continue
            block = blocks.get(item.source)
            if not context.expect(block is not None, f"{where} do not name {item.source}, "
                                  f"whose {item.path} the link took in"):
                continue
            context.expect(block["version"] == item.source_version,
                           f"{where} give {item.source} {block['version']}, "
                           f"not {item.source_version}")
            context.expect(f"{item.package} {item.version}" in block["packages"],
                           f"{where} do not say {item.source} comes from "
                           f"{item.package} {item.version}: {block['packages']}")
            if not context.expect(item.path in block["files"],
                                  f"{where} do not list {item.path} under {item.source}"):
                continue
            if item.kind == "archive":
                counted = block["files"][item.path]
                context.expect(0 < counted <= len(item.members),
                               f"{where} count {counted} members of {item.path}, "
                               f"of which the link loaded {len(item.members)}")
        linked = {item.path for item in components}
        for source, block in blocks.items():
            for path in block["files"]:
                context.expect(path in linked, f"{where} list {path} under {source}, "
                               "which the link did not take in")


def check_notices_carry_each_copyright_file(context):
    """Each package's notices hold, whole, the Debian copyright file of every
    package the link took code from."""
    packages = dict.fromkeys(item.package for item in context.tree().components() if item.package)
    for package in context.packages().all:
        notices = package.notices()
        for shipped in packages:
            path = f"/usr/share/doc/{shipped}/copyright"
            with open(path, encoding="utf-8") as text:
                copyright_text = text.read()
            context.expect(copyright_text in notices,
                           f"the notices in {package.name} do not hold {path} whole")


def common_licence(identifier):
    """Where Debian keeps the text of an SPDX licence, or None."""
    names = [identifier, re.sub(r"(-or-later|-only|\+)$", "", identifier)]
    names.append(re.sub(r"\.0$", "", names[-1]))
    for name in names:
        path = os.path.join(COMMON_LICENSES, name)
        if os.path.isfile(path):
            return path
    return None


def check_notices_carry_each_licence_text(context):
    """Each package's notices give every source the licence the table gives
    it, and hold the text Debian keeps of every licence so named."""
    table = context.table()
    components = context.tree().components()
    for package in context.packages().all:
        notices = package.notices()
        blocks, _ = listed_components(notices)
        for source in sources_of(components):
            expected = licence_terms([item for item in components if item.package and
                                      item.source == source], table)
            if source in blocks:
                context.expect(terms(blocks[source]["licence"]) == expected,
                               f"the notices in {package.name} give {source} the licence "
                               f"{blocks[source]['licence']}, not the terms {sorted(expected)}")
            for term in sorted(expected):
                base, _, exception = term.partition(" WITH ")
                if not exception or exception == "GCC-exception-3.1":
                    continue  # none, or the one gcc's copyright file holds
                text_path = os.path.join(os.path.dirname(context.args.licences),
                                         "licence-exceptions", f"{exception}.{base}.txt")
                if not context.expect(os.path.isfile(text_path),
                                      f"{source}'s {term} has no text {text_path}"):
                    continue
                with open(text_path, encoding="utf-8") as text:
                    context.expect(text.read() in notices,
                                   f"the notices in {package.name} do not hold {text_path}, "
                                   f"the text of {term} ({source})")
            for identifier in re.findall(r"[A-Za-z0-9.+-]+", " ".join(expected)):
                text_path = common_licence(identifier)
                if identifier in ("AND", "OR", "WITH") or text_path is None:
                    continue
                with open(text_path, encoding="utf-8") as text:
                    context.expect(text.read() in notices,
                                   f"the notices in {package.name} do not hold {text_path}, "
                                   f"the text of {identifier} ({source})")


# --- The .deb's copyright file and control fields ----------------------------

def paragraphs(text):
    """A deb822 file as a list of {field: (first line, [continuation lines])}."""
    found = []
    for block in re.split(r"\n\s*\n", text.strip("\n")):
        fields = {}
        name = None
        for line in block.split("\n"):
            if line[:1] in (" ", "\t"):
                if name is None:
                    raise AssertionError(f"a continuation line opens a paragraph: {line!r}")
                fields[name][1].append(line[1:])
            elif field := re.match(r"^([!-9;-~][!-9;-~]*):\s*(.*)$", line):
                name = field[1]
                fields[name] = (field[2], [])
            else:
                raise AssertionError(f"{line!r} is neither a field nor its continuation")
        found.append(fields)
    return found


def licence_names(expression):
    """The licence short names a copyright file's License expression joins."""
    return [name for name in re.split(r"\s+(?:and|or|with)\s+|,\s*", expression, flags=re.I)
            if name]


def check_debian_copyright(context):
    """The .deb's copyright file is in Debian's machine-readable format, with
    a text or a paragraph of its own for each licence it names; its
    paragraph for the program names each source and package linked, with
    their versions, and their licences."""
    deb = context.packages().of("deb")
    components = context.tree().components()
    table = context.table()
    text = deb.one("usr/share/doc/kelvo/copyright").decode()
    stanzas = paragraphs(text)
    context.expect(stanzas[0].get("Format", ("",))[0] ==
                   "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
                   f"{deb.name}'s copyright file does not start with the format's Format field")
    standalone = {fields["License"][0]: fields["License"][1] for fields in stanzas[1:]
                  if "License" in fields and "Files" not in fields}
    for name, body in standalone.items():
        context.expect(body, f"{deb.name}'s copyright file gives {name} no text")
        for common in re.findall(COMMON_LICENSES + r"/[\w+-]+(?:\.[\w+-]+)*", " ".join(body)):
            context.expect(os.path.isfile(common), f"{deb.name}'s copyright file points {name} "
                           f"to {common}, which is missing")
        for shipped in re.findall(r"/usr/share/doc/kelvo/\S+[^.\s]", " ".join(body)):
            context.expect(shipped.lstrip("/") in deb.files(),
                           f"{deb.name}'s copyright file points {name} to {shipped}, "
                           "which the package lacks")
    program = None
    for fields in (stanza for stanza in stanzas[1:] if "Files" in stanza):
        files = " ".join([fields["Files"][0], *fields["Files"][1]]).split()
        for required in ("Copyright", "License"):
            context.expect(required in fields, f"{deb.name}'s copyright file's paragraph for "
                           f"{files} has no {required} field")
        expression, body = fields.get("License", ("", []))
        if not body:
            for name in licence_names(expression):
                context.expect(name in standalone, f"{deb.name}'s copyright file names {name} "
                               "but gives it no License paragraph")
    # The program as a whole, what it carries of others' code and under which
    # licences, is the header's to say: no file of kelvo's sources holds it.
    program = stanzas[0]
    if not context.expect("License" in program and "Comment" in program,
                          f"{deb.name}'s copyright file's header gives the program as a whole "
                          "no License and no Comment"):
        return
    stanza = "\n".join(f"{name}: {first}\n" + "\n".join(rest)
                       for name, (first, rest) in program.items())
    names = dict.fromkeys(named for item in components if item.package
                          for named in (f"{item.source} {item.source_version}",
                                        f"{item.package} {item.version}"))
    for named in names:
        context.expect(re.search(rf"(^|[\s(]){re.escape(named)}[\s,):]", stanza, re.M),
                       f"{deb.name}'s copyright file's header does not name {named}")
    stated = set(program["License"][0].split(" and "))
    for term in stated:
        context.expect(term in standalone,
                       f"{deb.name}'s copyright file names {term} but gives it no paragraph")
    for source in sources_of(components):
        wanted = {debian_licence(term) for term in licence_terms(
            [item for item in components if item.package and item.source == source], table)}
        context.expect(wanted <= stated,
                       f"{deb.name}'s copyright file gives the program the licence "
                       f"{program['License'][0]}, without {source}'s {sorted(wanted)}")


# Debian's short names for the SPDX licences and exceptions kelvo carries,
# as its copyright files spell them.
DEBIAN_LICENCES = {"MIT": "Expat", "LGPL-2.1-or-later": "LGPL-2.1+", "GPL-3.0-or-later": "GPL-3+",
                   "GPL-2.0-or-later": "GPL-2+", "ZPL-2.1": "ZPL-2.1"}
DEBIAN_EXCEPTIONS = {"GCC-exception-3.1": "GCC-Runtime-Library-3.1",
                     "GCC-exception-2.0": "GCC-exception-2.0",
                     "GCC-exception-2.0-note": "GCC-exception-2.0-note"}


def debian_licence(term):
    """An SPDX term, one licence maybe WITH an exception, by Debian's names."""
    licence, _, exception = term.partition(" WITH ")
    named = DEBIAN_LICENCES.get(licence, licence.removeprefix("LicenseRef-"))
    return f"{named} with {DEBIAN_EXCEPTIONS[exception]} exception" if exception else named


def check_built_using(context):
    """A static kelvo's .deb names in Built-Using and Static-Built-Using each
    source it carries code of, with its exact version; a dynamic one's
    carries none, so has neither."""
    deb = context.packages().of("deb")
    carried = {(item.source, item.source_version) for item in context.tree().components()
               if item.package and item.kind != "shared"}
    for field in ("Built-Using", "Static-Built-Using"):
        value = deb.field(field)
        named = re.findall(r"([a-z0-9][a-z0-9+.-]*) \(= ([^)\s]+)\)", value)
        context.expect(", ".join(f"{source} (= {version})" for source, version in named) == value,
                       f"{deb.name}'s {field} is not a list of \"source (= version)\": {value!r}")
        context.expect(set(named) == carried,
                       f"{deb.name}'s {field} names {sorted(set(named))}, not the sources whose "
                       f"code kelvo carries, {sorted(carried)}")


# --- The bill of materials ---------------------------------------------------

def os_release():
    fields = {}
    with open("/etc/os-release", encoding="utf-8") as text:
        for line in text:
            if field := re.match(r'^([A-Z_]+)="?([^"\n]*)"?$', line):
                fields[field[1]] = field[2]
    return fields


def properties_of(component):
    found = {}
    for item in component.get("properties", []):
        found.setdefault(item["name"], []).append(item["value"])
    return found


def check_bom_names_every_linked_package(context):
    """The bill of materials names each package the link took code from, with
    its version, package URL, source package and version, licence and the
    files linked; and no other."""
    bom = context.bom()
    components = context.tree().components()
    table = context.table()
    distribution = os_release()["ID"]
    listed = {component["name"]: component for component in bom.get("components", [])}
    packages = {}
    for item in components:
        if item.package is None:
            context.expect(listed.get(item.path, {}).get("type") == "file",
                           f"the bill of materials does not name {item.path}, which no package "
                           "ships, as a file")
        else:
            packages.setdefault(item.package, []).append(item)
    for package, items in packages.items():
        component = listed.get(package)
        if not context.expect(component is not None,
                              f"the bill of materials does not name {package}"):
            continue
        item = items[0]
        context.expect(component.get("version") == item.version,
                       f"the bill of materials gives {package} {component.get('version')}, "
                       f"not {item.version}")
        version = urllib.parse.quote(item.version, safe=".-_~")
        purl = f"pkg:deb/{distribution}/{package}@{version}?arch={item.architecture}&"
        context.expect(component.get("purl", "").startswith(purl),
                       f"the bill of materials' package URL of {package} is "
                       f"{component.get('purl')}, not {purl}...")
        properties = properties_of(component)
        context.expect(properties.get("kelvo:source-package") == [item.source] and
                       properties.get("kelvo:source-version") == [item.source_version],
                       f"the bill of materials does not say {package} is of {item.source} "
                       f"{item.source_version}")
        linkage = "dynamic" if item.kind == "shared" else "static"
        context.expect(properties.get("kelvo:linkage") == [linkage],
                       f"the bill of materials says {package} is linked "
                       f"{properties.get('kelvo:linkage')}, not {linkage}")
        files = {os.path.realpath(re.sub(r" \(\d+ members\)$", "", named))
                 for named in properties.get("kelvo:linked-file", [])}
        context.expect(files == {linked.path for linked in items},
                       f"the bill of materials says the link took {sorted(files)} of {package}, "
                       f"not {sorted(linked.path for linked in items)}")
        expected = licence_terms(items, table)
        stated = component.get("licenses", [])
        context.expect(len(stated) == 1 and terms(stated[0].get("expression", "")) == expected,
                       f"the bill of materials gives {package} the licence {stated}, not the "
                       f"terms {sorted(expected)}")
    extra = {name for name, component in listed.items()
             if component.get("type") == "library"} - set(packages)
    context.expect(not extra, f"the bill of materials names {sorted(extra)}, which the link did "
                   "not use")


def check_bom_hashes_each_packaged_program(context):
    """The bill of materials' SHA-256 is that of the program every package carries."""
    bom = context.bom()
    hashes = [entry["content"] for entry in bom["metadata"]["component"].get("hashes", [])
              if entry.get("alg") == "SHA-256"]
    for package in context.packages().all:
        carried = hashlib.sha256(package.program().data).hexdigest()
        context.expect(hashes == [carried], f"the bill of materials gives the SHA-256 {hashes}, "
                       f"not {carried}, that of the program {package.name} carries")


LINKER_PACKAGE = re.compile(r"^(lld(-[0-9]+)?|binutils(-.+)?)$")


def check_bom_names_the_linker(context):
    """The bill of materials' tools name the package of the linker that linked
    the program, as the program itself tells: lld notes itself in an ELF
    program's .comment, GNU ld does not; a PE file's header holds the
    linker's version."""
    bom = context.bom()
    program = context.program
    if program.windows:
        major, minor = program.pe_linker_version()
        expected = ("binutils", f"2.{minor}") if major == 2 else (f"lld-{major}", None)
        told = f"the PE header's linker version {major}.{minor}"
    else:
        notes = [re.match(r"^Linker: (?:\S+ )*?LLD ((\d+)\.[\d.]+)", comment)
                 for comment in program.comments()]
        lld = next((note for note in notes if note), None)
        expected = (f"lld-{lld[2]}", lld[1]) if lld else ("binutils", None)
        told = f"the .comment's \"{lld[0]}\"" if lld else "a .comment without lld's note"
    tools = bom["metadata"].get("tools", {}).get("components", [])
    linkers = [tool for tool in tools if LINKER_PACKAGE.match(tool.get("name", ""))]
    names = [tool["name"] for tool in linkers]
    name, version = expected
    if not context.expect(len(linkers) == 1, f"the bill of materials names the linkers {names}; "
                          f"{told} says {name} linked kelvo"):
        return
    tool = linkers[0]
    context.expect(tool["name"] == name or (name == "binutils" and
                                            tool["name"].startswith("binutils")),
                   f"the bill of materials names the linker {tool['name']}; {told} says {name} "
                   "linked kelvo")
    if version:
        context.expect(upstream_version(tool.get("version", "")).startswith(version),
                       f"the bill of materials gives {tool['name']} {tool.get('version')}; "
                       f"{told} says {version}")
    context.expect(tool.get("version") == installed_version(tool["name"]),
                   f"the bill of materials gives {tool['name']} {tool.get('version')}, "
                   "not the version installed")


def validator(schema_dir):
    import jsonschema  # pylint: disable=import-outside-toplevel
    store = {}
    for name in os.listdir(schema_dir):
        if name.endswith(".schema.json"):
            with open(os.path.join(schema_dir, name), encoding="utf-8") as schema:
                store[CYCLONEDX + name] = json.load(schema)
    bom = store[CYCLONEDX + "bom-1.5.SNAPSHOT.schema.json"]
    spdx = set(store[CYCLONEDX + "spdx.SNAPSHOT.schema.json"]["enum"])
    try:  # jsonschema 4.18 and later resolve references through referencing
        import referencing  # pylint: disable=import-outside-toplevel
        import referencing.jsonschema  # pylint: disable=import-outside-toplevel
        registry = referencing.Registry().with_resources(
            (uri, referencing.Resource.from_contents(
                schema, default_specification=referencing.jsonschema.DRAFT7))
            for uri, schema in store.items())
        return jsonschema.Draft7Validator(bom, registry=registry), spdx
    except ImportError:
        resolver = jsonschema.RefResolver(CYCLONEDX + "bom-1.5.SNAPSHOT.schema.json", bom,
                                          store=store)
        return jsonschema.Draft7Validator(bom, resolver=resolver), spdx


def check_bom_is_valid_cyclonedx(context):
    """The bill of materials validates against CycloneDX 1.5's published
    schema, offline, and every licence it and the .rpm name is an SPDX
    identifier or a LicenseRef."""
    schemas = os.environ.get("KELVO_CYCLONEDX_SCHEMAS")
    if not schemas:
        raise Skip("KELVO_CYCLONEDX_SCHEMAS does not name CycloneDX's schemas; CI sets it to "
                   "node_modules/@cyclonedx/cyclonedx-library/res/schema after `npm install "
                   "@cyclonedx/cyclonedx-library@10.3.0`")
    try:
        bom_validator, spdx = validator(schemas)
    except ImportError as missing:
        raise Skip("jsonschema is missing: install Debian's python3-jsonschema") from missing
    bom = context.bom()
    for error in sorted(bom_validator.iter_errors(bom), key=str):
        context.expect(False, f"the bill of materials is not valid CycloneDX 1.5: "
                       f"{error.message} at {list(error.absolute_path)}")
    expressions = [("the bill of materials", licence["expression"])
                   for component in [bom["metadata"]["component"], *bom.get("components", [])]
                   for licence in component.get("licenses", []) if "expression" in licence]
    if "rpm" in context.packages().expected:
        rpm = context.packages().of("rpm")
        expressions.append((rpm.name, rpm.field("LICENSE")))
    for where, expression in expressions:
        for token in re.findall(r"[A-Za-z0-9.+-]+", expression):
            context.expect(token in ("AND", "OR", "WITH") or token.startswith("LicenseRef-") or
                           token in spdx, f"{where}: {token} is not an SPDX identifier")


def check_spdx_document(context):
    """The SPDX 2.3 document validates against the SPDX 2.3 schema kept in the
    tree, and links kelvo to each package the CycloneDX bill names, by the
    linkage it records."""
    context.packages()
    try:
        import jsonschema  # pylint: disable=import-outside-toplevel,unused-import
    except ImportError as missing:
        raise Skip("jsonschema is missing: install Debian's python3-jsonschema") from missing
    spdx.check_folder(context.args.packages)


# --- Every package -----------------------------------------------------------

def check_whole_licence(context):
    """The notices, the .deb's copyright file, the .rpm and the bill of
    materials give the whole program kelvo's licence and each source's."""
    table = context.table()
    expected = {"MIT"} | licence_terms(
        [item for item in context.tree().components() if item.package], table)
    stated = []
    for package in context.packages().all:
        whole = re.search(r"^The program as a whole: (.+)$", package.notices(), re.M)
        stated.append((f"the notices in {package.name}", whole[1] if whole else ""))
        if package.kind == "rpm":
            stated.append((f"{package.name}'s License", package.field("LICENSE")))
        if package.kind == "deb":
            header = paragraphs(package.one("usr/share/doc/kelvo/copyright").decode())[0]
            stated.append((f"{package.name}'s copyright file",
                           " AND ".join(header.get("License", ("",))[0].split(" and "))))
    properties = properties_of(context.bom()["metadata"]["component"])
    stated.append(("the bill of materials", "".join(properties.get("kelvo:licence-of-the-whole",
                                                                   []))))
    for where, expression in stated:
        wanted = expected
        if where.endswith("copyright file"):
            wanted = {debian_licence(term) for term in expected}
        context.expect(terms(expression) == wanted, f"{where} give the whole program "
                       f"{expression!r}, not the terms {sorted(wanted)}")


def check_machine_labels(context):
    """Every package, and the bill of materials, is labelled with the machine
    the program is for, and carries a program for that machine."""
    machine = context.program.machine
    system = "Windows" if context.program.windows else "Linux"
    packages = context.packages()
    for package in packages.all:
        context.expect(package.program().machine == machine,
                       f"{package.name} carries a program for {package.program().machine}, "
                       f"not {machine}")
        if package.kind == "deb":
            architecture = DEBIAN_ARCHITECTURES.get(machine, machine)
            label = package.field("Architecture")
            context.expect(label == architecture,
                           f"{package.name}'s Architecture is {label}, not {architecture}")
            context.expect(package.name.endswith(f"_{architecture}.deb"),
                           f"{package.name} is not named for {architecture}")
        elif package.kind == "rpm":
            label = package.field("ARCH")
            context.expect(label == machine, f"{package.name}'s arch is {label}, not {machine}")
            context.expect(package.name.endswith(f".{machine}.rpm"),
                           f"{package.name} is not named for {machine}")
        else:
            ending = f"-{system}-{machine}.{'zip' if package.kind == 'zip' else 'tar.gz'}"
            context.expect(package.name.endswith(ending),
                           f"{package.name} is not named for {system} on {machine}")
    if shutil.which("dpkg-query"):
        bom = os.path.basename(packages.bom_path())
        context.expect(bom.endswith(f"-{system}-{machine}.cdx.json"),
                       f"{bom} is not named for {system} on {machine}")


# --- The source rpm -------------------------------------------------------------

# What the source rpm must state as the .rpm states it.
SHARED_TAGS = ("NAME", "VERSION", "RELEASE", "LICENSE", "SUMMARY", "URL")


def check_source_rpm(context):
    """The .rpm in the tree's folder names as its source rpm a file beside it,
    a source package with its name, version, release, licence, summary and
    URL, which holds the very source tarball beside them and is in the
    folder's SHA256SUMS."""
    folder = context.args.tree
    version = context.args.version
    names = sorted(os.listdir(folder))
    binaries = [name for name in names if name.startswith(f"kelvo-{version}-")
                and name.endswith(".rpm") and not name.endswith(".src.rpm")]
    if not binaries:
        raise Skip(f"the tree's folder holds no .rpm of kelvo {version} ({folder}): `cmake "
                   "--workflow --preset package` makes one in build/release, where rpm is "
                   "installed")
    sources_beside = [name for name in names if name.endswith((".src.rpm", ".dsc"))]
    tarball = os.path.join(folder, f"kelvo-{version}.tar.gz")
    for binary in map(Package, (os.path.join(folder, name) for name in binaries)):
        named = binary.field("SOURCERPM")
        if named not in names:
            if not sources_beside:
                raise Skip(f"the tree's folder holds no sources beside {binary.name} "
                           f"({folder}): `cmake --workflow --preset sources` puts them there")
            raise AssertionError(f"{binary.name} names the source rpm {named!r}, which is not "
                                 f"beside it: {folder} holds {sources_beside}")
        source = Package(os.path.join(folder, named))
        context.expect(source.field("SOURCERPM") == "",
                       f"{named} is no source package: it names the source rpm "
                       f"{source.field('SOURCERPM')}, not (none)")
        for tag in SHARED_TAGS:
            context.expect(source.field(tag) == binary.field(tag),
                           f"{named} gives {tag} {source.field(tag)!r}, {binary.name} "
                           f"{binary.field(tag)!r}")
        if not context.expect(os.path.isfile(tarball), f"{tarball}, the source {named} is "
                              "made of, is not beside it"):
            continue
        with open(tarball, "rb") as data:
            wanted = hashlib.sha256(data.read()).hexdigest()
        packed = source.files().get(os.path.basename(tarball))
        context.expect(packed is not None and hashlib.sha256(packed).hexdigest() == wanted,
                       f"{named} does not hold {os.path.basename(tarball)} as it is beside it "
                       f"(SHA-256 {wanted}); it holds {sorted(source.files())}")
        context.expect(source.field("SOURCE") == os.path.basename(tarball),
                       f"{named}'s spec builds from {source.field('SOURCE')!r}, not "
                       f"{os.path.basename(tarball)}")
        with open(source.path, "rb") as data:
            listed = f"{hashlib.sha256(data.read()).hexdigest()}  {named}"
        sums = os.path.join(folder, "SHA256SUMS")
        with open(sums, encoding="utf-8") as text:
            context.expect(listed in text.read().splitlines(),
                           f"{sums} does not list {named} with its SHA-256")


# Named as CTest names them.
CHECKS = {
    "ThirdPartyNotices.NameEveryLinkedFile": check_notices_name_every_linked_file,
    "ThirdPartyNotices.CarryEachCopyrightFile": check_notices_carry_each_copyright_file,
    "ThirdPartyNotices.CarryEachLicenceText": check_notices_carry_each_licence_text,
    "DebianCopyright.NamesEachSourceInMachineReadableForm": check_debian_copyright,
    "DebianControl.BuiltUsingNamesEachSourceCarried": check_built_using,
    "Sbom.NamesEveryLinkedPackage": check_bom_names_every_linked_package,
    "Sbom.HashesTheProgramEachPackageCarries": check_bom_hashes_each_packaged_program,
    "Sbom.NamesTheLinkerThatLinked": check_bom_names_the_linker,
    "Sbom.ValidatesAgainstCycloneDX15": check_bom_is_valid_cyclonedx,
    "Spdx.ValidatesAndLinksEveryComponent": check_spdx_document,
    "Packages.GiveTheWholeProgramsLicence": check_whole_licence,
    "Packages.AreLabelledWithTheProgramsMachine": check_machine_labels,
    "SourceRpm.IsTheOneTheRpmNames": check_source_rpm,
}


def make_packages(args):
    if not args.tree:
        print("no kelvo tree wrote down how it built the kelvo under test: nothing to package")
        return SKIPPED
    shutil.rmtree(args.packages, ignore_errors=True)
    os.makedirs(args.packages)
    command = [args.cpack, "--config", os.path.join(args.tree, "CPackConfig.cmake"),
               "-B", args.packages]
    if args.config:
        command += ["-C", args.config]
    # rpmbuild would make its database in $HOME.
    home = os.path.join(os.path.dirname(os.path.abspath(args.packages)), "packaging-home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    made = subprocess.run(command, cwd=args.packages, capture_output=True, text=True,
                          env=dict(os.environ, HOME=home), timeout=args.timeout, check=False)
    if made.returncode != 0:
        print(made.stdout, made.stderr, sep="\n")
        print(f"cpack failed with status {made.returncode}", file=sys.stderr)
        return 1
    print("\n".join(sorted(os.listdir(args.packages))))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("check", choices=["make-packages", *CHECKS])
    parser.add_argument("--tree", default="")
    parser.add_argument("--program")
    parser.add_argument("--packages", required=True)
    parser.add_argument("--licences")
    parser.add_argument("--version", default="")
    parser.add_argument("--cpack")
    parser.add_argument("--config", default="")
    parser.add_argument("--timeout", type=float, default=300)
    args = parser.parse_args()
    if args.check == "make-packages":
        return make_packages(args)
    check = CHECKS[args.check]
    try:
        context = Context(args)
        check(context)
    except Skip as reason:
        print(f"skipped: {reason}")
        return SKIPPED
    except AssertionError as failure:
        print(failure, file=sys.stderr)
        return 1
    if context.failures:
        print("\n".join(context.failures), file=sys.stderr)
        return 1
    print(f"passed: {' '.join(check.__doc__.split())}")
    if context.checked_tree:
        print(f"the link took in {len(context.checked_tree.components())} files of "
              f"{len(sources_of(context.checked_tree.components()))} sources")
    if context.checked_packages:
        print(f"read {', '.join(p.name for p in context.checked_packages.all)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
