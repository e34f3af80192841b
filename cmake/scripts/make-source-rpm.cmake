# kelvo_make_source_rpm(): makes, in a release folder, the source rpm its
# .rpm names (kelvo-VERSION-RELEASE.src.rpm) of the source tarball beside it
# and kelvo.spec, the spec packaging.cmake filled in. The spec gets the
# licence of the whole program the folder's binaries are, as the .rpm does
# (cpack-config.cmake). rpmbuild -bs packs them with the release's time, a
# fixed build host and modes and times of their own, in a folder and HOME of
# its own, so the bytes depend on nothing but the commit and rpm's version.
# Its packager is the .rpm's, the maintainer's, as rpmbuild is told, not the
# spec: whoever rebuilds it is the packager of what they build.
#
#   kelvo_make_source_rpm(FOLDER TARBALL SPEC LICENCE PACKAGER RPMBUILD WORK_DIR EPOCH)
function(kelvo_make_source_rpm)
  cmake_parse_arguments(PARSE_ARGV 0 arg ""
                        "FOLDER;TARBALL;SPEC;LICENCE;PACKAGER;RPMBUILD;WORK_DIR;EPOCH" "")
  set(top "${arg_WORK_DIR}/source-rpm")
  file(REMOVE_RECURSE "${top}")
  file(MAKE_DIRECTORY "${top}/SOURCES" "${top}/SPECS" "${top}/SRPMS" "${top}/home")
  get_filename_component(tarball_name "${arg_TARBALL}" NAME)
  file(COPY_FILE "${arg_TARBALL}" "${top}/SOURCES/${tarball_name}")
  file(READ "${arg_SPEC}" spec)
  string(REGEX REPLACE "\nLicense:( *)[^\n]*" "\nLicense:\\1${arg_LICENCE}" spec "${spec}")
  file(WRITE "${top}/SPECS/kelvo.spec" "${spec}")
  # The payload records each file's mode and time, which come from the
  # umask and the clock; rpm would lower only the times newer than the epoch.
  # string(TIMESTAMP) gives SOURCE_DATE_EPOCH's time, and rpmbuild reads it.
  set(ENV{SOURCE_DATE_EPOCH} "${arg_EPOCH}")
  foreach(packed IN ITEMS "${top}/SOURCES/${tarball_name}" "${top}/SPECS/kelvo.spec")
    file(CHMOD "${packed}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()
  string(TIMESTAMP epoch_stamp "%Y%m%d%H%M.%S" UTC)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC0 touch -t "${epoch_stamp}"
                          "${top}/SOURCES/${tarball_name}" "${top}/SPECS/kelvo.spec"
                  COMMAND_ERROR_IS_FATAL ANY)
  # The header keeps the spec as rpm expanded it, build folders and all: so
  # they are /builddir/build's, where mock builds, which -bs never makes,
  # and the two it does read and write are named from where it runs. HOME:
  # the caller's ~/.rpmmacros would change the bytes, and rpm keeps its
  # database there.
  # rpm records each file's owner as the file system gives it: under
  # fakeroot, root's, whoever builds.
  find_program(fakeroot fakeroot NO_CACHE)
  if(NOT fakeroot)
    set(fakeroot "")
  endif()
  execute_process(
    COMMAND
      ${fakeroot} "${CMAKE_COMMAND}" -E env "HOME=${top}/home" TZ=UTC0 LC_ALL=C.UTF-8
      "${arg_RPMBUILD}" -bs
      --define "_topdir /builddir/build" --define "_sourcedir SOURCES" --define "_srcrpmdir SRPMS"
      --define "_buildhost reproducible" --define "packager ${arg_PACKAGER}"
      --define "use_source_date_epoch_as_buildtime 1"
      --define "clamp_mtime_to_source_date_epoch 1" SPECS/kelvo.spec
    WORKING_DIRECTORY "${top}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB made "${top}/SRPMS/*.src.rpm")
  list(LENGTH made count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "kelvo: rpmbuild -bs made ${count} source rpms, not one: ${made}")
  endif()
  # One of the name and version: none an earlier run left of another release.
  get_filename_component(name "${made}" NAME)
  string(REGEX REPLACE "-[^-]+\\.src\\.rpm$" "" name_version "${name}")
  file(GLOB earlier "${arg_FOLDER}/${name_version}-*.src.rpm")
  if(earlier)
    file(REMOVE ${earlier})
  endif()
  file(COPY_FILE "${made}" "${arg_FOLDER}/${name}")
  file(REMOVE_RECURSE "${top}")
  message(STATUS "kelvo: ${arg_FOLDER} holds ${name}")
endfunction()
