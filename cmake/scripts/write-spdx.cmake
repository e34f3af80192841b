# Run by cpack on the staged files of each package, beside write-sbom.cmake:
# writes the SPDX 2.3 document of the program the package carries, the same
# facts as the CycloneDX one in the form licence offices ask for: kelvo's
# package with its checksum, licence declared (kelvo's own) and concluded
# (the whole program's), and a STATIC_LINK or DYNAMIC_LINK relationship to
# the Debian package of each component, with its purl and licence. A licence
# of the form LicenseRef-NAME takes its text from the paragraph "License:
# NAME" of the component's Debian copyright file.
#
# Where the build made no list of components, there is nothing to write.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/read-components.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/bom.cmake")

# An SPDX identifier for a package: letters, digits, "." and "-" only.
function(kelvo_spdx_id out package architecture)
  string(REGEX REPLACE "[^A-Za-z0-9.-]" "-" id "SPDXRef-Package-deb-${package}-${architecture}")
  set(${out} "${id}" PARENT_SCOPE)
endfunction()


function(kelvo_write_spdx)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "PROGRAM;COMPONENTS;LICENSE;SUPPLIER;VERSION;NAME;OUTPUT" "")
  kelvo_read_components("${arg_COMPONENTS}")
  file(SHA256 "${arg_PROGRAM}" program_sha256)
  string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)
  file(STRINGS "${arg_LICENSE}" kelvo_copyright LIMIT_COUNT 1 REGEX "^Copyright")
  string(UUID namespace_id NAMESPACE 6ba7b811-9dad-11d1-80b4-00c04fd430c8
         NAME "${arg_NAME} ${program_sha256}" TYPE SHA1)

  set(kelvo_id "SPDXRef-Package-kelvo")
  kelvo_json_quote(licence_concluded "${kelvo_licence}")
  kelvo_json_quote(copyright "${kelvo_copyright}")
  kelvo_json_quote(kelvo_supplier_field "Organization: ${arg_SUPPLIER}")
  set(kelvo_package
      "{\"SPDXID\": \"${kelvo_id}\", \"name\": \"kelvo\", \"versionInfo\": \"${arg_VERSION}\", \"supplier\": ${kelvo_supplier_field}, \"downloadLocation\": \"NOASSERTION\", \"filesAnalyzed\": false, \"primaryPackagePurpose\": \"APPLICATION\", \"checksums\": [{\"algorithm\": \"SHA256\", \"checksumValue\": \"${program_sha256}\"}], \"licenseDeclared\": \"MIT\", \"licenseConcluded\": ${licence_concluded}, \"copyrightText\": ${copyright}, \"externalRefs\": [{\"referenceCategory\": \"PACKAGE-MANAGER\", \"referenceType\": \"purl\", \"referenceLocator\": \"pkg:generic/kelvo@${arg_VERSION}\"}]}"
  )
  set(packages "[${kelvo_package}]")
  set(relationships
      "[{\"spdxElementId\": \"SPDXRef-DOCUMENT\", \"relationshipType\": \"DESCRIBES\", \"relatedSpdxElement\": \"${kelvo_id}\"}]"
  )
  set(extracted "[]")
  set(references "")
  foreach(package IN LISTS kelvo_packages)
    set(version "${kelvo_${package}_version}")
    set(architecture "${kelvo_${package}_architecture}")
    set(source "${kelvo_${package}_source}")
    set(source_version "${kelvo_${package}_source_version}")
    kelvo_spdx_id(id "${package}" "${architecture}")
    kelvo_debian_purl(purl "${package}" "${version}" "${architecture}"
                      "${source}@${source_version}")
    kelvo_json_quote(quoted_name "${package}")
    kelvo_json_quote(quoted_version "${version}")
    kelvo_json_quote(quoted_purl "${purl}")
    kelvo_json_quote(quoted_supplier "Organization: ${kelvo_supplier}")
    kelvo_json_quote(quoted_licence "${kelvo_${package}_licence}")
    kelvo_json_quote(quoted_holders "${kelvo_${package}_holders}")
    kelvo_json_quote(quoted_source "built from the Debian source package ${source} ${source_version}")
    kelvo_json_append(
      packages
      "{\"SPDXID\": \"${id}\", \"name\": ${quoted_name}, \"versionInfo\": ${quoted_version}, \"supplier\": ${quoted_supplier}, \"downloadLocation\": \"NOASSERTION\", \"filesAnalyzed\": false, \"primaryPackagePurpose\": \"LIBRARY\", \"sourceInfo\": ${quoted_source}, \"licenseDeclared\": ${quoted_licence}, \"licenseConcluded\": ${quoted_licence}, \"copyrightText\": ${quoted_holders}, \"externalRefs\": [{\"referenceCategory\": \"PACKAGE-MANAGER\", \"referenceType\": \"purl\", \"referenceLocator\": ${quoted_purl}}]}"
    )
    if(kelvo_${package}_linkage STREQUAL "static")
      set(relationship STATIC_LINK)
    else()
      set(relationship DYNAMIC_LINK)
    endif()
    # "A STATIC_LINK B": A is statically linked to B.
    kelvo_json_append(
      relationships
      "{\"spdxElementId\": \"${kelvo_id}\", \"relationshipType\": \"${relationship}\", \"relatedSpdxElement\": \"${id}\"}"
    )
    string(REGEX MATCHALL "LicenseRef-[A-Za-z0-9.-]+" named "${kelvo_${package}_licence}")
    foreach(reference IN LISTS named)
      if(NOT reference IN_LIST references)
        list(APPEND references "${reference}")
        string(REGEX REPLACE "^LicenseRef-" "" name "${reference}")
        kelvo_licence_paragraph(text "/usr/share/doc/${package}/copyright" "${name}")
        if(text STREQUAL "")
          message(FATAL_ERROR "kelvo: /usr/share/doc/${package}/copyright has no paragraph "
                              "'License: ${name}' to give the text of ${reference}")
        endif()
        kelvo_json_quote(text "${text}")
        kelvo_json_append(extracted
                          "{\"licenseId\": \"${reference}\", \"name\": \"${name}\", \"extractedText\": ${text}}")
      endif()
    endforeach()
  endforeach()
  foreach(file IN LISTS kelvo_unidentified)
    # A file no Debian package ships is listed as what the link took, unknown.
    string(MAKE_C_IDENTIFIER "${file}" file_id)
    string(REPLACE "_" "-" file_id "SPDXRef-File-${file_id}")
    kelvo_json_quote(quoted_file "${file}")
    kelvo_json_append(
      packages
      "{\"SPDXID\": \"${file_id}\", \"name\": ${quoted_file}, \"downloadLocation\": \"NOASSERTION\", \"filesAnalyzed\": false, \"licenseDeclared\": \"NOASSERTION\", \"licenseConcluded\": \"NOASSERTION\", \"copyrightText\": \"NOASSERTION\"}"
    )
    kelvo_json_append(
      relationships
      "{\"spdxElementId\": \"${kelvo_id}\", \"relationshipType\": \"STATIC_LINK\", \"relatedSpdxElement\": \"${file_id}\"}"
    )
  endforeach()

  kelvo_json_quote(name "${arg_NAME}")
  set(document
      "{\"spdxVersion\": \"SPDX-2.3\", \"dataLicense\": \"CC0-1.0\", \"SPDXID\": \"SPDXRef-DOCUMENT\", \"name\": ${name}, \"documentNamespace\": \"https://kelvo.invalid/spdx/${arg_NAME}-${namespace_id}\"}"
  )
  string(JSON document SET "${document}" creationInfo
         "{\"created\": \"${created}\", \"creators\": [${kelvo_supplier_field}, \"Tool: kelvo-build-${arg_VERSION}\"]}")
  string(JSON document SET "${document}" documentDescribes "[\"${kelvo_id}\"]")
  string(JSON document SET "${document}" packages "${packages}")
  string(JSON document SET "${document}" relationships "${relationships}")
  string(JSON length LENGTH "${extracted}")
  if(length GREATER 0)
    string(JSON document SET "${document}" hasExtractedLicensingInfos "${extracted}")
  endif()
  file(WRITE "${arg_OUTPUT}" "${document}\n")
endfunction()

if(CPACK_KELVO_COMPONENTS)
  set(kelvo_document "kelvo-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}")
  kelvo_write_spdx(
    PROGRAM "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_KELVO_PROGRAM}"
    COMPONENTS "${CPACK_KELVO_COMPONENTS}"
    LICENSE "${CPACK_RESOURCE_FILE_LICENSE}"
    SUPPLIER "${CPACK_PACKAGE_VENDOR}"
    VERSION "${CPACK_PACKAGE_VERSION}"
    NAME "${kelvo_document}"
    OUTPUT "${CPACK_PACKAGE_DIRECTORY}/${kelvo_document}.spdx.json")
endif()
