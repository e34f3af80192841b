#!/usr/bin/python3
"""Checks a build folder's artefacts against what its link really used.

    third_party_check.py SCHEMA_DIR BUILD_DIR...

From each folder's linker map (kelvo.map, GNU ld's or lld's), independently of the build's own
scripts, it finds the archives and objects the static link took code from and
the Debian packages that ship them; then every package and source package,
with its version, must be named in the notices inside each artefact, in the
bill of materials, and (for a .deb) in Built-Using. The bill of materials must
validate against CycloneDX 1.5's published schema, offline, from SCHEMA_DIR,
name only SPDX licence identifiers, and give the packaged program's SHA-256.
"""

import glob
import gzip
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import zipfile

import jsonschema

SCHEMA_BASE = "http://cyclonedx.org/schema/"


def fail(message):
    print(f"third-party check: {message}", file=sys.stderr)
    sys.exit(1)


def run(*command, binary=False):
    return subprocess.run(command, check=True, capture_output=True, text=not binary).stdout


def linked_files(build_dir):
    """The files outside build_dir that the link took code from."""
    own = os.path.realpath(build_dir) + "/"
    files = set()
    in_members = False
    with open(os.path.join(build_dir, "kelvo.map"), encoding="utf-8") as lines:
        for line in lines:
            line = line.rstrip("\n")
            if line.startswith("Archive member included"):
                in_members = True
            elif in_members and re.match(r"^[A-Z]", line):
                in_members = False
            elif in_members and (member := re.match(r"^(/\S+\.a)\(", line)):
                files.add(os.path.normpath(member.group(1)))
            elif (loaded := re.match(r"^LOAD (\S+\.o)$", line)):
                files.add(os.path.normpath(loaded.group(1)))
            # lld's map: "archive(member):(section)" or "object:(section)".
            elif (kept := re.match(r"^ *[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+ +[0-9]+ {9}([^ <][^:]*):\(",
                                   line)):
                files.add(os.path.normpath(re.sub(r"\(.*\)$", "", kept.group(1))))
    # The map names kelvo's own objects relative to the build folder.
    files = {os.path.join(build_dir, path) for path in files}
    return {path for path in files if not os.path.realpath(path).startswith(own)}


def package_of(path):
    for candidate in (path, os.path.realpath(path)):
        found = subprocess.run(["dpkg-query", "--search", candidate], capture_output=True,
                               text=True, check=False)
        if found.returncode == 0:
            return found.stdout.split(":")[0]
    fail(f"no Debian package ships {path}")
    return None


def components(build_dir):
    """{package: (version, source, source version)} of what the link used."""
    found = {}
    for path in linked_files(build_dir):
        package = package_of(path)
        facts = run("dpkg-query", "--show",
                    "--showformat=${Version}\t${source:Package}\t${source:Version}", package)
        found[package] = tuple(facts.split("\t"))
    if not found:
        fail(f"{build_dir}/kelvo.map names no component: is the build static?")
    return found


def notices_of(artefact, scratch):
    """The text of the third-party notices inside a package."""
    if artefact.endswith(".deb"):
        notices = deb_member(artefact, "./usr/share/doc/kelvo/THIRD-PARTY-NOTICES.txt.gz")
        return gzip.decompress(notices).decode()
    if artefact.endswith(".rpm"):
        cpio = os.path.join(scratch, "package.cpio")
        with open(cpio, "wb") as out:
            out.write(run("rpm2cpio", artefact, binary=True))
        run("cmake", "-E", "chdir", scratch, "cmake", "-E", "tar", "xf", cpio)
        with open(os.path.join(scratch, "usr/share/doc/kelvo/THIRD-PARTY-NOTICES.txt"),
                  encoding="utf-8") as text:
            return text.read()
    if artefact.endswith(".zip"):
        with zipfile.ZipFile(artefact) as archive:
            name = next(n for n in archive.namelist() if n.endswith("/THIRD-PARTY-NOTICES.txt"))
            return archive.read(name).decode()
    with tarfile.open(artefact) as archive:
        name = next(n for n in archive.getnames() if n.endswith("/THIRD-PARTY-NOTICES.txt"))
        return archive.extractfile(name).read().decode()


def deb_member(artefact, path):
    tree = run("dpkg-deb", "--fsys-tarfile", artefact, binary=True)
    with tarfile.open(fileobj=io.BytesIO(tree)) as archive:
        return archive.extractfile(path).read()


def program_of(artefact):
    """The program's bytes, as one package carries it."""
    if artefact.endswith(".deb"):
        return deb_member(artefact, "./usr/bin/kelvo")
    with zipfile.ZipFile(artefact) as archive:
        name = next(n for n in archive.namelist() if n.endswith("/kelvo.exe"))
        return archive.read(name)


def validator(schema_dir):
    store = {}
    for path in glob.glob(os.path.join(schema_dir, "*.schema.json")):
        with open(path, encoding="utf-8") as schema:
            store[SCHEMA_BASE + os.path.basename(path)] = json.load(schema)
    bom = store[SCHEMA_BASE + "bom-1.5.SNAPSHOT.schema.json"]
    spdx = set(store[SCHEMA_BASE + "spdx.SNAPSHOT.schema.json"]["enum"])
    try:  # jsonschema 4.18 and later resolve references through referencing
        import referencing  # pylint: disable=import-outside-toplevel
        registry = referencing.Registry().with_resources(
            (uri, referencing.Resource.from_contents(
                schema, default_specification=referencing.jsonschema.DRAFT7))
            for uri, schema in store.items())
        return jsonschema.Draft7Validator(bom, registry=registry), spdx
    except ImportError:
        resolver = jsonschema.RefResolver(SCHEMA_BASE + "bom-1.5.SNAPSHOT.schema.json", bom,
                                          store=store)
        return jsonschema.Draft7Validator(bom, resolver=resolver), spdx


def check_identifiers(expression, spdx, where):
    for token in re.findall(r"[A-Za-z0-9.+-]+", expression):
        if token not in ("AND", "OR", "WITH") and not token.startswith("LicenseRef-") \
                and token not in spdx:
            fail(f"{where}: {token} is not an SPDX identifier")


def check_folder(build_dir, bom_validator, spdx, scratch):
    used = components(build_dir)
    sources = {(source, source_version) for _, source, source_version in used.values()}
    boms = glob.glob(os.path.join(build_dir, "kelvo-*.cdx.json"))
    if len(boms) != 1:
        fail(f"{build_dir} holds {len(boms)} bills of materials, not one")
    with open(boms[0], encoding="utf-8") as text:
        bom = json.load(text)
    errors = sorted(bom_validator.iter_errors(bom), key=str)
    if errors:
        fail(f"{boms[0]} is not valid CycloneDX 1.5: {errors[0].message}")
    listed = {c["name"]: c for c in bom["components"]}
    for package, (version, source, source_version) in used.items():
        component = listed.get(package)
        if component is None or component["version"] != version:
            fail(f"{boms[0]} does not name {package} {version}")
        properties = {p["name"]: p["value"] for p in component["properties"]}
        if (properties["kelvo:source-package"], properties["kelvo:source-version"]) != \
                (source, source_version):
            fail(f"{boms[0]}: {package} is not of {source} {source_version}")
        check_identifiers(component["licenses"][0]["expression"], spdx, boms[0])
    if set(listed) != set(used):
        fail(f"{boms[0]} names {sorted(set(listed) - set(used))}, which the link did not use")
    shipped = bom["metadata"]["component"]["hashes"][0]["content"]

    with open(os.path.join(build_dir, "SHA256SUMS"), encoding="utf-8") as sums:
        artefacts = [line.split()[1] for line in sums]
    packages = [a for a in artefacts if re.search(r"\.(deb|rpm|zip)$|-Linux-.*\.tar\.gz$", a)]
    if not packages:
        fail(f"{build_dir} holds no packages")
    for name in packages:
        artefact = os.path.join(build_dir, name)
        with tempfile.TemporaryDirectory(dir=scratch) as unpacked:
            notices = notices_of(artefact, unpacked)
        for package, (version, source, source_version) in used.items():
            for named in (f"{package} {version}", f"{source} {source_version}"):
                if named not in notices:
                    fail(f"the notices in {name} do not name {named}")
        if name.endswith((".deb", ".zip")) and \
                hashlib.sha256(program_of(artefact)).hexdigest() != shipped:
            fail(f"{boms[0]} gives another SHA-256 than the program {name} carries")
        if name.endswith(".deb"):
            copyright_file = deb_member(artefact, "./usr/share/doc/kelvo/copyright").decode()
            if not copyright_file.startswith("Format: https://www.debian.org/doc/"
                                              "packaging-manuals/copyright-format/1.0/\n"):
                fail(f"{name}'s copyright file is not in Debian's machine-readable format")
            for source, source_version in sources:
                if f" {source} {source_version} " not in copyright_file:
                    fail(f"{name}'s copyright file does not name {source} {source_version}")
            built_using = run("dpkg-deb", "--field", artefact, "Built-Using")
            for source, source_version in sources:
                if f"{source} (= {source_version})" not in built_using:
                    fail(f"{name}'s Built-Using lacks {source} (= {source_version})")
        if name.endswith(".rpm"):
            licence = run("rpm", "-qp", "--queryformat", "%{LICENSE}", artefact)
            check_identifiers(licence, spdx, name)
            for component in listed.values():
                if component["licenses"][0]["expression"] not in licence:
                    fail(f"{name}'s License lacks {component['licenses'][0]['expression']}")
    print(f"{build_dir}: {len(used)} packages of {len(sources)} sources, named in "
          f"{', '.join(packages)} and {os.path.basename(boms[0])}")


def main():
    if len(sys.argv) < 3:
        fail(__doc__.strip().splitlines()[2].strip())
    bom_validator, spdx = validator(sys.argv[1])
    with tempfile.TemporaryDirectory() as scratch:
        for build_dir in sys.argv[2:]:
            check_folder(build_dir, bom_validator, spdx, scratch)


if __name__ == "__main__":
    main()
