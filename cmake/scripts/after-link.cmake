# Run after kelvo is linked: list-components.cmake, then write-notices.cmake,
# with the variables this script is given. Where either fails, the program
# goes too, so that no test tree or package picks up a kelvo without its
# notices, and the next build links it again.
#
#   PROGRAM  the program just linked
#   and what the two scripts take: MAP, TRACE, OWN_DIR, STATIC, LICENCES, TEXTS,
#   COMPONENTS, LICENSE, VERSION, OUTPUT_DIR
cmake_minimum_required(VERSION 3.25)
execute_process(
  COMMAND "${CMAKE_COMMAND}" "-DMAP=${MAP}" "-DTRACE=${TRACE}" "-DOWN_DIR=${OWN_DIR}" "-DSTATIC=${STATIC}"
          "-DLICENCES=${LICENCES}" "-DOUTPUT=${COMPONENTS}" -P
          "${CMAKE_CURRENT_LIST_DIR}/list-components.cmake"
  RESULT_VARIABLE failed)
if(NOT failed)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DCOMPONENTS=${COMPONENTS}" "-DTEXTS=${TEXTS}" "-DLICENSE=${LICENSE}"
            "-DVERSION=${VERSION}" "-DOUTPUT_DIR=${OUTPUT_DIR}" -P
            "${CMAKE_CURRENT_LIST_DIR}/write-notices.cmake"
    RESULT_VARIABLE failed)
endif()
if(failed)
  file(REMOVE "${PROGRAM}")
  message(FATAL_ERROR "kelvo: removed ${PROGRAM}, whose components and notices could not be "
                      "written (see above)")
endif()
