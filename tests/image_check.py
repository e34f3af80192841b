#!/usr/bin/python3
"""Checks kelvo's OCI archive without a container runtime.

    image_check.py ARCHIVE VERSION EPOCH REVISION BUILD_DIR_AMD64 BUILD_DIR_ARM64

The archive must hold one image index with an amd64 and an arm64 image. For
each, skopeo and umoci read what a registry and a runtime would: the
manifest's platform, the config's entrypoint and labels, and the layer's files
(kelvo and its two texts, nothing else; kelvo as its bill of materials gives
it). Then the unpacked root file system's entrypoint runs in it with chroot,
the arm64 one under a static qemu-aarch64 copied beside it: the line and
status 0; a broken pipe, and /dev/full, give the write error and status 1.
"""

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
        if path and re.search(r"static(-pie)? linked", run("file", "--dereference", path)):
            return os.path.realpath(path)
    fail("no statically linked qemu-aarch64: install Debian's qemu-user-static")
    return None


def run_entrypoint(rootfs, entrypoint, stdout, ignore_sigpipe=False):
    def child_setup():
        if ignore_sigpipe:
            signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    process = subprocess.run(["chroot", rootfs, *entrypoint], stdout=stdout,
                             stderr=subprocess.PIPE, preexec_fn=child_setup,
                             timeout=ENDS_WITHIN_SECONDS, check=False)
    return process.returncode, process.stderr


def check_runs(rootfs, entrypoint, where):
    with tempfile.TemporaryFile() as captured:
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
    if len(sys.argv) != 7:
        fail(__doc__.strip().splitlines()[2].strip())
    archive, version, epoch, revision, amd64_dir, arm64_dir = sys.argv[1:]
    created = datetime.fromtimestamp(int(epoch), timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    build_dirs = {"amd64": amd64_dir, "arm64": arm64_dir}
    with tempfile.TemporaryDirectory() as scratch:
        layout = os.path.join(scratch, "layout")
        os.mkdir(layout)
        run("tar", "-xf", archive, "-C", layout)
        index = json.loads(run("skopeo", "inspect", "--raw", f"oci:{layout}:{version}"))
        if index.get("mediaType") != "application/vnd.oci.image.index.v1+json":
            fail(f"{archive}'s {version} is not an image index")
        platforms = sorted(m["platform"]["architecture"] for m in index["manifests"])
        if platforms != ["amd64", "arm64"] or \
                any(m["platform"]["os"] != "linux" for m in index["manifests"]):
            fail(f"the index holds {platforms}, not linux amd64 and arm64")
        for architecture, build_dir in build_dirs.items():
            check_image(scratch, layout, architecture, build_dir,
                        {"version": version, "created": created, "revision": revision})
        with open(os.path.join(layout, "index.json"), encoding="utf-8") as text:
            digest = json.load(text)["manifests"][0]["digest"]
    print(f"{archive}: index {digest}, amd64 and arm64 each run in their own root")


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

    bom_path = next(os.path.join(build_dir, name) for name in sorted(os.listdir(build_dir))
                    if name.endswith(".cdx.json"))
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
    check_runs(rootfs, entrypoint, f"the {architecture} image")


if __name__ == "__main__":
    main()
