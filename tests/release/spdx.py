"""Checks the SPDX 2.3 document in a folder of packages.

The folder's kelvo-*.spdx.json must validate against the SPDX 2.3 JSON schema (SCHEMA,
offline), describe kelvo's package, give the SHA-256 its SHA256SUMS-listed CycloneDX
document gives, and link kelvo by one STATIC_LINK or DYNAMIC_LINK relationship to every
other package, each of which it lists, matching the linkage the CycloneDX document records.
Every LicenseRef used must have its text in hasExtractedLicensingInfos.
"""

import glob
import json
import os
import re

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "schemas",
                      "spdx-2.3.schema.json")


def fail(message):
    raise AssertionError(message)


def only(pattern):
    found = glob.glob(pattern)
    if len(found) != 1:
        fail(f"{len(found)} files match {pattern}, not one")
    with open(found[0], encoding="utf-8") as text:
        return found[0], json.load(text)


def check_folder(build_dir):
    """Raises AssertionError, saying why, unless the folder's SPDX document holds."""
    import jsonschema  # pylint: disable=import-outside-toplevel
    with open(SCHEMA, encoding="utf-8") as schema:
        validator = jsonschema.Draft7Validator(json.load(schema))
    path, document = only(os.path.join(build_dir, "kelvo-*.spdx.json"))
    errors = sorted(validator.iter_errors(document), key=str)
    if errors:
        fail(f"{path} is not valid SPDX 2.3: {errors[0].message}")
    _, cyclonedx = only(os.path.join(build_dir, "kelvo-*.cdx.json"))

    packages = {package["SPDXID"]: package for package in document["packages"]}
    described = document["documentDescribes"]
    if len(described) != 1 or packages.get(described[0], {}).get("name") != "kelvo":
        fail(f"{path} does not describe kelvo's package")
    kelvo = packages.pop(described[0])
    checksums = {c["algorithm"]: c["checksumValue"] for c in kelvo.get("checksums", [])}
    if checksums.get("SHA256") != cyclonedx["metadata"]["component"]["hashes"][0]["content"]:
        fail(f"{path} gives another SHA-256 for kelvo than the CycloneDX document")

    ids = set(packages) | {kelvo["SPDXID"], "SPDXRef-DOCUMENT"}
    links = {}
    for relationship in document["relationships"]:
        for end in (relationship["spdxElementId"], relationship["relatedSpdxElement"]):
            if end not in ids:
                fail(f"{path}: a relationship names {end}, which the document lacks")
        if relationship["relationshipType"] in ("STATIC_LINK", "DYNAMIC_LINK"):
            if relationship["spdxElementId"] != kelvo["SPDXID"]:
                fail(f"{path}: {relationship} does not start at kelvo")
            links.setdefault(relationship["relatedSpdxElement"], []).append(
                relationship["relationshipType"])
    linkage = {}
    for component in cyclonedx["components"]:
        properties = {p["name"]: p["value"] for p in component.get("properties", [])}
        linkage[component["name"]] = properties.get("kelvo:linkage", "static")
    for spdx_id, package in packages.items():
        kinds = links.get(spdx_id, [])
        expected = "DYNAMIC_LINK" if linkage.get(package["name"]) == "dynamic" else "STATIC_LINK"
        if kinds != [expected]:
            fail(f"{path}: kelvo is linked to {package['name']} by {kinds}, not [{expected}]")
    if sorted(p["name"] for p in packages.values()) != sorted(linkage):
        fail(f"{path} lists {sorted(p['name'] for p in packages.values())}, the CycloneDX "
             f"document {sorted(linkage)}")

    texts = {info["licenseId"]: info for info in document.get("hasExtractedLicensingInfos", [])}
    for package in [kelvo, *packages.values()]:
        for field in ("licenseDeclared", "licenseConcluded"):
            for reference in re.findall(r"LicenseRef-[A-Za-z0-9.-]+", package[field]):
                if not texts.get(reference, {}).get("extractedText", "").strip():
                    fail(f"{path}: {reference} has no text")
