#!/usr/bin/python3
"""Checks kelvo's OCI archive without a container runtime.

    image_test.py --archive ARCHIVE --version VERSION --epoch EPOCH --source SOURCE_DIR
                  --amd64 BUILD_DIR --arm64 BUILD_DIR --scratch DIR

The archive must hold one image index with an amd64 and an arm64 image. For
each, skopeo and umoci read what a registry and a runtime would: the
manifest's platform, the config's entrypoint and labels, and the layer's files
(kelvo and its two texts, nothing else; kelvo as its bill of materials gives
it). Then the unpacked root file system's entrypoint runs in it with chroot,
the arm64 one under a static qemu-aarch64 copied beside it: the line and
status 0; a broken pipe, and /dev/full, give the write error and status 1.
Beside each image, its bill of materials: one referrer listed in the
archive's index.json whose subject is that image's manifest and whose one
layer is the bill of materials its tree wrote, byte for byte.

Where the tree has no image archive, or this machine lacks what reading and
running one takes, it ends with 77, saying why; its files go in SCRATCH.
"""

import argparse
import hashlib
import json
import re
import os
import shutil
import signal
import subprocess
import sys
import tempfile
from datetime import datetime, timezone

LINE = b"Kelvo komputerze!\n"
ENDS_WITHIN_SECONDS = 60  # only against a hang
COMPRESSED_LIMIT = 1_000_000
SKIPPED = 77
MANIFEST = "application/vnd.oci.image.manifest.v1+json"
SBOM = "application/vnd.cyclonedx+json"
EMPTY = {"mediaType": "application/vnd.oci.empty.v1+json",
         "digest": "sha256:" + hashlib.sha256(b"{}").hexdigest(), "size": 2}


class Skip(Exception):
    """The check cannot run here, for the reason given."""


def fail(message):
    print(f"image check: {message}", file=sys.stderr)
    sys.exit(1)


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True,
                          timeout=ENDS_WITHIN_SECONDS).stdout


def static_qemu():
    """A qemu-aarch64 that needs nothing from the root it runs in."""
    for name in ("qemu-aarch64-static", "qemu-aarch64"):
        path = shutil.which(name)
        if path and shutil.which("file") and \
                re.search(r"static(-pie)? linked", run("file", "--dereference", path)):
            return os.path.realpath(path)
    raise Skip("no statically linked qemu-aarch64 (and file to tell): install Debian's "
               "qemu-user-static and file")


def revision_of(source_dir):
    """The commit the image's revision label names: HEAD, with "-dirty" where
    tracked files have changes, or "unknown" outside a git checkout."""
    if not os.path.exists(os.path.join(source_dir, ".git")) or not shutil.which("git"):
        return "unknown"
    revision = run("git", "-C", source_dir, "rev-parse", "HEAD").strip()
    if run("git", "-C", source_dir, "status", "--porcelain", "--untracked-files=no"):
        revision += "-dirty"
    return revision


def require_tools(archive, tree):
    if not tree:
        raise Skip("no kelvo tree wrote down how it built the kelvo under test, so it has no "
                   "image")
    if not os.path.exists(archive):
        raise Skip(f"{archive} is missing: the tree under test has no image (`cmake --workflow "
                   "--preset image` makes one in build/release; test that tree)")
    for tool, package in (("skopeo", "skopeo"), ("umoci", "umoci"), ("chroot", "coreutils")):
        if not shutil.which(tool):
            raise Skip(f"{tool} is not on PATH: install Debian's {package}")
    if os.geteuid() != 0:
        raise Skip("the images run in their own root with chroot, which needs root")


def run_entrypoint(rootfs, entrypoint, stdout, ignore_sigpipe=False):
    def child_setup():
        if ignore_sigpipe:
            signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    process = subprocess.run(["chroot", rootfs, *entrypoint], stdout=stdout,
                             stderr=subprocess.PIPE, preexec_fn=child_setup,
                             timeout=ENDS_WITHIN_SECONDS, check=False)
    return process.returncode, process.stderr


def check_runs(rootfs, entrypoint, where, scratch):
    with tempfile.TemporaryFile(dir=scratch) as captured:
        status, errors = run_entrypoint(rootfs, entrypoint, captured)
        captured.seek(0)
        output = captured.read()
    if (status, output, errors) != (0, LINE, b""):
        fail(f"{where}: wrote {output!r} and {errors!r}, status {status}")
    reader, writer = os.pipe()
    os.close(reader)
    status, errors = run_entrypoint(rootfs, entrypoint, writer, ignore_sigpipe=True)
    os.close(writer)
    if (status, errors) != (1, b"kelvo: write error: Broken pipe\n"):
        fail(f"{where}, on a broken pipe: {errors!r}, status {status}")
    with open("/dev/full", "wb") as full:
        status, errors = run_entrypoint(rootfs, entrypoint, full)
    if (status, errors) != (1, b"kelvo: write error: No space left on device\n"):
        fail(f"{where}, on /dev/full: {errors!r}, status {status}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    # --amd64 is the tree under test: "" where none is known.
    for option in ("archive", "version", "epoch", "source", "amd64", "arm64", "scratch"):
        parser.add_argument(f"--{option}", required=True)
    args = parser.parse_args()
    try:
        require_tools(args.archive, args.amd64)
        static_qemu()
    except Skip as reason:
        print(f"skipped: {reason}")
        return SKIPPED
    created = datetime.fromtimestamp(int(args.epoch), timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    release = {"version": args.version, "created": created,
               "revision": revision_of(args.source)}
    build_dirs = {"amd64": args.amd64, "arm64": args.arm64}
    shutil.rmtree(args.scratch, ignore_errors=True)
    os.makedirs(args.scratch)
    try:
        layout = os.path.join(args.scratch, "layout")
        os.mkdir(layout)
        run("tar", "-xf", args.archive, "-C", layout)
        index = json.loads(run("skopeo", "inspect", "--raw", f"oci:{layout}:{args.version}"))
        if index.get("mediaType") != "application/vnd.oci.image.index.v1+json":
            fail(f"{args.archive}'s {args.version} is not an image index")
        platforms = sorted(m["platform"]["architecture"] for m in index["manifests"])
        if platforms != ["amd64", "arm64"] or \
                any(m["platform"]["os"] != "linux" for m in index["manifests"]):
            fail(f"the index holds {platforms}, not linux amd64 and arm64")
        for architecture, build_dir in build_dirs.items():
            check_image(args.scratch, layout, architecture, build_dir, release)
        check_sbom_referrers(layout, index, build_dirs, release)
        with open(os.path.join(layout, "index.json"), encoding="utf-8") as text:
            digest = json.load(text)["manifests"][0]["digest"]
    finally:
        shutil.rmtree(args.scratch, ignore_errors=True)
    print(f"{args.archive}: index {digest}, amd64 and arm64 each run in their own root, "
          "each with its SBOM as its referrer")
    return 0


def bom_path_of(build_dir):
    return next(os.path.join(build_dir, name) for name in sorted(os.listdir(build_dir))
                if name.endswith(".cdx.json"))


def read_blob(layout, descriptor, what):
    """The blob a descriptor names, which must have its digest and size."""
    algorithm, _, hexdigest = descriptor.get("digest", "").partition(":")
    path = os.path.join(layout, "blobs", algorithm, hexdigest)
    if algorithm != "sha256" or not os.path.isfile(path):
        fail(f"{what}: no blob {descriptor.get('digest')!r} in the archive")
    with open(path, "rb") as blob:
        data = blob.read()
    if hashlib.sha256(data).hexdigest() != hexdigest or len(data) != descriptor.get("size"):
        fail(f"{what}: the blob of {descriptor['digest']} is {len(data)} bytes that are not "
             f"the {descriptor.get('size')} it names")
    return data


def check_sbom_referrers(layout, index, build_dirs, release):
    """Each platform image has one bill of materials as its referrer, listed
    in index.json by artifactType, with no platform or name of its own."""
    images = {image["platform"]["architecture"]: image for image in index["manifests"]}
    referrers = {architecture: [] for architecture in images}
    with open(os.path.join(layout, "index.json"), encoding="utf-8") as text:
        listed = json.load(text)["manifests"]
    for descriptor in listed:
        if descriptor.get("artifactType") != SBOM:
            continue
        what = f"the SBOM referrer {descriptor.get('digest')}"
        if descriptor.get("mediaType") != MANIFEST or "platform" in descriptor or \
                "org.opencontainers.image.ref.name" in descriptor.get("annotations", {}):
            fail(f"{what} is listed as {descriptor}, not as a bare image manifest")
        manifest = json.loads(read_blob(layout, descriptor, what))
        if manifest.get("mediaType") != MANIFEST or manifest.get("artifactType") != SBOM:
            fail(f"{what} is a {manifest.get('mediaType')} of {manifest.get('artifactType')}")
        config = manifest.get("config", {})
        if {key: config.get(key) for key in EMPTY} != EMPTY or \
                read_blob(layout, config, f"{what}'s config") != b"{}":
            fail(f"{what}'s config is {config}, not the empty one")
        subject = manifest.get("subject", {})
        of = [architecture for architecture, image in images.items()
              if {key: image[key] for key in ("mediaType", "digest", "size")} == subject]
        if not of:
            fail(f"{what}'s subject {subject} is no platform image of the index")
        referrers[of[0]].append(manifest)
    for architecture, build_dir in build_dirs.items():
        found = referrers[architecture]
        if len(found) != 1:
            fail(f"the {architecture} image has {len(found)} SBOM referrers, not one")
        layers = found[0].get("layers", [])
        if len(layers) != 1 or layers[0].get("mediaType") != SBOM:
            fail(f"the {architecture} SBOM referrer's layers are {layers}, not one SBOM")
        bom_path = bom_path_of(build_dir)
        with open(bom_path, "rb") as bom:
            if read_blob(layout, layers[0], f"the {architecture} SBOM") != bom.read():
                fail(f"the {architecture} image's SBOM is not the {bom_path} its tree wrote")
        expected = {"org.opencontainers.image.created": release["created"],
                    "org.opencontainers.image.title": os.path.basename(bom_path)}
        if layers[0].get("annotations") != expected:
            fail(f"the {architecture} SBOM is annotated {layers[0].get('annotations')}, "
                 f"not {expected}")


def check_image(scratch, layout, architecture, build_dir, release):
    version = release["version"]
    single = os.path.join(scratch, architecture)
    run("skopeo", "copy", "--quiet", "--override-arch", architecture, f"oci:{layout}:{version}",
        f"oci:{single}:{version}")
    manifest = json.loads(run("skopeo", "inspect", "--raw", f"oci:{single}:{version}"))
    compressed = manifest["config"]["size"] + sum(layer["size"] for layer in manifest["layers"])
    if compressed >= COMPRESSED_LIMIT:
        fail(f"the {architecture} image is {compressed} bytes compressed")
    config = json.loads(run("skopeo", "inspect", "--config", f"oci:{single}:{version}"))
    if config["architecture"] != architecture or config["os"] != "linux":
        fail(f"the {architecture} image's config says {config['os']}/{config['architecture']}")
    if config["config"].get("Entrypoint") != ["/kelvo"] or config["config"].get("Cmd"):
        fail(f"the {architecture} image starts {config['config']}, not /kelvo alone")

    bom_path = bom_path_of(build_dir)
    with open(bom_path, encoding="utf-8") as text:
        bom = json.load(text)
    program = bom["metadata"]["component"]
    properties = {p["name"]: p["value"] for p in program["properties"]}
    expected = {
        "org.opencontainers.image.title": "kelvo",
        "org.opencontainers.image.version": version,
        "org.opencontainers.image.revision": release["revision"],
        "org.opencontainers.image.licenses": properties["kelvo:licence-of-the-whole"],
        "org.opencontainers.image.created": release["created"],
    }
    labels = config["config"].get("Labels", {})
    for label, value in expected.items():
        if labels.get(label) != value:
            fail(f"the {architecture} image's {label} is {labels.get(label)!r}, not {value!r}")
    if not labels.get("org.opencontainers.image.description"):
        fail(f"the {architecture} image has no description")

    bundle = os.path.join(scratch, f"{architecture}-bundle")
    run("umoci", "unpack", "--image", f"{single}:{version}", bundle)
    rootfs = os.path.join(bundle, "rootfs")
    files = sorted(os.path.relpath(os.path.join(folder, name), rootfs)
                   for folder, folders, names in os.walk(rootfs) for name in names + folders)
    if files != ["LICENSE", "THIRD-PARTY-NOTICES.txt", "kelvo"]:
        fail(f"the {architecture} layer holds {files}")
    with open(os.path.join(rootfs, "kelvo"), "rb") as binary:
        if hashlib.sha256(binary.read()).hexdigest() != program["hashes"][0]["content"]:
            fail(f"the {architecture} image's kelvo is not the one {bom_path} describes")
    with open(os.path.join(bundle, "config.json"), encoding="utf-8") as text:
        entrypoint = json.load(text)["process"]["args"]
    if architecture == "arm64":
        # The emulator goes into the unpacked copy, never into the image.
        shutil.copy(static_qemu(), os.path.join(rootfs, "qemu-aarch64"))
        entrypoint = ["/qemu-aarch64", *entrypoint]
    check_runs(rootfs, entrypoint, f"the {architecture} image", scratch)


if __name__ == "__main__":
    sys.exit(main())
