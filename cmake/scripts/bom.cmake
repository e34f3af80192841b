# What the two bills of materials, CycloneDX's and SPDX's, share: JSON text,
# and the package URLs of Debian packages.
#
# Sets kelvo_distribution (debian), kelvo_distribution_version (12) and
# kelvo_supplier (Debian GNU/Linux), from /etc/os-release.
include("${CMAKE_CURRENT_LIST_DIR}/debian.cmake")
kelvo_os_release()
set(kelvo_distribution "${kelvo_os_ID}")
set(kelvo_distribution_version "${kelvo_os_VERSION_ID}")
set(kelvo_supplier "${kelvo_os_NAME}")

# A JSON string literal for any text.
function(kelvo_json_quote out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Appends the JSON value VALUE to the JSON array in variable LIST.
function(kelvo_json_append list value)
  string(JSON length LENGTH "${${list}}")
  string(JSON array SET "${${list}}" ${length} "${value}")
  set(${list} "${array}" PARENT_SCOPE)
endfunction()

# purl's percent-encoding of a Debian version ("+" and ":" are not kept).
function(kelvo_purl_escape out text)
  string(REPLACE "%" "%25" text "${text}")
  string(REPLACE "+" "%2B" text "${text}")
  string(REPLACE ":" "%3A" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The purl of a Debian package, its qualifiers in the sorted order purl's
# canonical form has: arch, distro, and upstream ("source@version") if given.
function(kelvo_debian_purl out package version architecture upstream)
  kelvo_purl_escape(version "${version}")
  set(purl "pkg:deb/${kelvo_distribution}/${package}@${version}?arch=${architecture}")
  string(APPEND purl "&distro=${kelvo_distribution}-${kelvo_distribution_version}")
  if(upstream)
    kelvo_purl_escape(upstream "${upstream}")
    string(REPLACE "@" "%40" upstream "${upstream}")
    string(APPEND purl "&upstream=${upstream}")
  endif()
  set(${out} "${purl}" PARENT_SCOPE)
endfunction()
