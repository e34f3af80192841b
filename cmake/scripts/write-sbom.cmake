# Run by cpack on the staged files of each package, after stage-package.cmake:
# writes the CycloneDX 1.5 bill of materials of the program the package
# carries, beside the packages: kelvo, its version, licence and SHA-256; each
# Debian package the link took code from (or, for a dynamic kelvo, whose
# library it loads), with its source package and the files used; the
# packages of the toolchain that built it. Everything in it comes from the
# build, so the same build gives the same bytes. Its time is
# SOURCE_DATE_EPOCH's, which cpack-config.cmake sets.
#
# Where the build made no list of components, there is nothing to write.
# Policies of the version named, for the commands defined here.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/read-components.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/debian.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/bom.cmake")

# Appends {"name": NAME, "value": VALUE} to the JSON array in variable LIST.
function(kelvo_json_property list name value)
  kelvo_json_quote(name "${name}")
  kelvo_json_quote(value "${value}")
  kelvo_json_append(${list} "{\"name\": ${name}, \"value\": ${value}}")
  set(${list} "${${list}}" PARENT_SCOPE)
endfunction()

# A Debian package as a CycloneDX component, in variable OUT; its purl in PURL.
function(kelvo_debian_component out purl_out type package version architecture upstream)
  kelvo_debian_purl(purl "${package}" "${version}" "${architecture}" "${upstream}")
  kelvo_json_quote(quoted_package "${package}")
  kelvo_json_quote(quoted_version "${version}")
  kelvo_json_quote(quoted_purl "${purl}")
  kelvo_json_quote(quoted_supplier "${kelvo_supplier}")
  set(${out}
      "{\"type\": \"${type}\", \"bom-ref\": ${quoted_purl}, \"supplier\": {\"name\": ${quoted_supplier}}, \"name\": ${quoted_package}, \"version\": ${quoted_version}, \"purl\": ${quoted_purl}}"
      PARENT_SCOPE)
  set(${purl_out} "${purl}" PARENT_SCOPE)
endfunction()

function(kelvo_write_sbom)
  cmake_parse_arguments(
    PARSE_ARGV 0 arg "" "PROGRAM;COMPONENTS;VERSION;DESCRIPTION;SUPPLIER;CONTACT;OUTPUT" "TOOLS")
  kelvo_read_components("${arg_COMPONENTS}")

  file(SHA256 "${arg_PROGRAM}" program_sha256)
  get_filename_component(program_name "${arg_PROGRAM}" NAME)
  string(TIMESTAMP timestamp "%Y-%m-%dT%H:%M:%SZ" UTC)
  # A serial number made from what the document describes, not at random
  # and not from where it is written.
  get_filename_component(document_name "${arg_OUTPUT}" NAME)
  string(UUID serial NAMESPACE 6ba7b811-9dad-11d1-80b4-00c04fd430c8
         NAME "${document_name} ${program_sha256}" TYPE SHA1)

  set(components "[]")
  set(depends "[]")
  foreach(package IN LISTS kelvo_packages)
    set(source "${kelvo_${package}_source}")
    kelvo_debian_component(
      component purl library "${package}" "${kelvo_${package}_version}"
      "${kelvo_${package}_architecture}" "${source}@${kelvo_${package}_source_version}")
    kelvo_json_quote(licence "${kelvo_${package}_licence}")
    string(JSON component SET "${component}" licenses "[{\"expression\": ${licence}}]")
    set(properties "[]")
    kelvo_json_property(properties "kelvo:linkage" "${kelvo_${package}_linkage}")
    kelvo_json_property(properties "kelvo:source-package" "${source}")
    kelvo_json_property(properties "kelvo:source-version" "${kelvo_${package}_source_version}")
    if(source STREQUAL "glibc" AND package MATCHES "-cross$")
      # Not the release's C library, and not updated with it.
      kelvo_json_property(properties "kelvo:c-library" "Debian's cross toolchain's")
    endif()
    foreach(file IN LISTS kelvo_${package}_files)
      kelvo_json_property(properties "kelvo:linked-file" "${file}")
    endforeach()
    string(JSON component SET "${component}" properties "${properties}")
    kelvo_json_append(components "${component}")
    kelvo_json_quote(purl "${purl}")
    kelvo_json_append(depends "${purl}")
  endforeach()

  foreach(file IN LISTS kelvo_unidentified)
    kelvo_json_quote(quoted_file "${file}")
    kelvo_json_append(components
                      "{\"type\": \"file\", \"bom-ref\": ${quoted_file}, \"name\": ${quoted_file}}")
    kelvo_json_append(depends "${quoted_file}")
  endforeach()

  set(tools "[]")
  set(tool_packages "")
  foreach(tool IN LISTS arg_TOOLS)
    file(REAL_PATH "${tool}" tool_path)
    kelvo_package_of(instance "${tool_path}")
    kelvo_package_name(package "${instance}")
    if(package STREQUAL "")
      message(FATAL_ERROR "kelvo: no Debian package ships ${tool}, which built kelvo")
    endif()
    if(package IN_LIST tool_packages)
      continue()
    endif()
    list(APPEND tool_packages "${package}")
    execute_process(
      COMMAND dpkg-query --show "--showformat=\${Version}\t\${Architecture}" "${instance}"
      OUTPUT_VARIABLE facts COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\t" ";" facts "${facts}")
    list(GET facts 0 version)
    list(GET facts 1 architecture)
    kelvo_debian_component(tool_component purl application "${package}" "${version}"
                           "${architecture}" "")
    kelvo_json_append(tools "${tool_component}")
  endforeach()

  kelvo_json_quote(description "${arg_DESCRIPTION}")
  set(program_properties "[]")
  kelvo_json_property(program_properties "kelvo:file" "${program_name}")
  kelvo_json_property(program_properties "kelvo:licence-of-the-whole" "${kelvo_licence}")
  # The maintainer, "Name <address>", as the packages name them.
  set(author "{\"name\": \"${arg_CONTACT}\"}")
  if(arg_CONTACT MATCHES "^(.*[^ ]) *<([^>]+)>$")
    kelvo_json_quote(name "${CMAKE_MATCH_1}")
    kelvo_json_quote(email "${CMAKE_MATCH_2}")
    set(author "{\"name\": ${name}, \"email\": ${email}}")
  endif()
  kelvo_json_quote(supplier "${arg_SUPPLIER}")
  set(supplier "{\"name\": ${supplier}, \"contact\": [${author}]}")
  set(program
      "{\"type\": \"application\", \"bom-ref\": \"kelvo\", \"supplier\": ${supplier}, \"name\": \"kelvo\", \"version\": \"${arg_VERSION}\", \"description\": ${description}, \"licenses\": [{\"expression\": \"MIT\"}], \"hashes\": [{\"alg\": \"SHA-256\", \"content\": \"${program_sha256}\"}], \"purl\": \"pkg:generic/kelvo@${arg_VERSION}\", \"properties\": ${program_properties}}"
  )
  set(bom
      "{\"bomFormat\": \"CycloneDX\", \"specVersion\": \"1.5\", \"serialNumber\": \"urn:uuid:${serial}\", \"version\": 1}"
  )
  string(JSON bom SET "${bom}" metadata
         "{\"timestamp\": \"${timestamp}\", \"lifecycles\": [{\"phase\": \"build\"}], \"tools\": {\"components\": ${tools}}, \"authors\": [${author}], \"component\": ${program}, \"supplier\": ${supplier}}"
  )
  string(JSON bom SET "${bom}" components "${components}")
  string(JSON bom SET "${bom}" dependencies "[{\"ref\": \"kelvo\", \"dependsOn\": ${depends}}]")
  file(WRITE "${arg_OUTPUT}" "${bom}\n")
endfunction()

if(CPACK_KELVO_COMPONENTS)
  kelvo_write_sbom(
    PROGRAM "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_KELVO_PROGRAM}"
    COMPONENTS "${CPACK_KELVO_COMPONENTS}"
    TOOLS ${CPACK_KELVO_TOOLS}
    VERSION "${CPACK_PACKAGE_VERSION}"
    DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}"
    SUPPLIER "${CPACK_PACKAGE_VENDOR}"
    CONTACT "${CPACK_PACKAGE_CONTACT}"
    OUTPUT "${CPACK_PACKAGE_DIRECTORY}/kelvo-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}.cdx.json")
endif()
