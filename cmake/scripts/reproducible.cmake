# What the release scripts share to make the same bytes from the same commit.
#
# kelvo_git_revision(OUT SOURCE_DIR): the commit checked out, with "-dirty"
# where tracked files have changes; in a tree unpacked from the source
# tarball, the commit its REVISION file names; elsewhere "unknown".
# kelvo_git_changes(OUT SOURCE_DIR): git's list of changed tracked files.
# KELVO_REPRODUCIBLE_TAR: GNU tar's options for an archive whose bytes depend
# on its files alone: sorted by name, owned by root, u=rw go=r (and x where
# set), every time the release's (EPOCH, which the including script is given).
find_package(Git QUIET)
find_program(TAR NAMES gtar tar REQUIRED)

function(kelvo_git_changes out source_dir)
  execute_process(COMMAND "${GIT_EXECUTABLE}" status --porcelain --untracked-files=no
                  WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE changes
                  COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${changes}" PARENT_SCOPE)
endfunction()

function(kelvo_git_revision out source_dir)
  set(revision unknown)
  if(NOT EXISTS "${source_dir}/.git" AND EXISTS "${source_dir}/REVISION")
    file(STRINGS "${source_dir}/REVISION" revision LIMIT_COUNT 1)
  elseif(GIT_FOUND AND EXISTS "${source_dir}/.git")
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD WORKING_DIRECTORY "${source_dir}"
                    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    # Changes not committed make an artefact no commit describes.
    kelvo_git_changes(changes "${source_dir}")
    if(changes)
      string(APPEND revision "-dirty")
    endif()
  endif()
  set(${out} "${revision}" PARENT_SCOPE)
endfunction()

set(KELVO_REPRODUCIBLE_TAR --sort=name --format=gnu --owner=0 --group=0 --numeric-owner
                           --mode=u=rwX,go=rX --mtime=@${EPOCH})
