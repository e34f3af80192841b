# The release is its changelog's newest entry: its version is kelvo's, and
# its date is the time stamped into every artefact, so a build from git and
# one from the source tarball agree, whenever and wherever they are made.
#
# Provides KELVO_CHANGELOG (packaging/changelog), KELVO_RELEASE_VERSION,
# KELVO_RELEASE_DATE (YYYY-MM-DD) and
# KELVO_RELEASE_EPOCH (seconds since 1970, UTC; an exported
# SOURCE_DATE_EPOCH wins, as the reproducible-builds convention asks).
set(KELVO_CHANGELOG "${CMAKE_CURRENT_LIST_DIR}/../packaging/changelog")
# An edited changelog reconfigures the next build by itself.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KELVO_CHANGELOG}")

file(STRINGS "${KELVO_CHANGELOG}" kelvo_changelog_heading LIMIT_COUNT 1 REGEX "^kelvo \\(")
if(NOT kelvo_changelog_heading MATCHES "^kelvo \\(([0-9]+\\.[0-9]+\\.[0-9]+)\\) ")
  message(FATAL_ERROR "${KELVO_CHANGELOG} must start with an entry 'kelvo (X.Y.Z) ...'")
endif()
set(KELVO_RELEASE_VERSION "${CMAKE_MATCH_1}")

file(STRINGS "${KELVO_CHANGELOG}" kelvo_changelog_trailer LIMIT_COUNT 1 REGEX "^ -- ")
set(kelvo_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
if(NOT kelvo_changelog_trailer MATCHES
   "  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+])([0-9][0-9])([0-9][0-9])$"
)
  message(FATAL_ERROR "${KELVO_CHANGELOG}: the newest entry's trailer has no RFC 5322 date")
endif()
set(kelvo_date_fields day month_name year hour minute second sign offset_hours offset_minutes)
set(kelvo_field_index 0)
foreach(field IN LISTS kelvo_date_fields)
  math(EXPR kelvo_field_index "${kelvo_field_index} + 1")
  set(kelvo_${field} "${CMAKE_MATCH_${kelvo_field_index}}")
endforeach()
foreach(field day hour minute second offset_hours offset_minutes)
  # Without a leading zero, so that math() reads it as decimal.
  string(REGEX REPLACE "^0([0-9])$" "\\1" kelvo_${field} "${kelvo_${field}}")
endforeach()
list(FIND kelvo_months "${kelvo_month_name}" kelvo_month)
math(EXPR kelvo_month "${kelvo_month} + 1")

# Days from 1970-01-01 to the date, counting years from March so that the
# leap day ends a year (H. Hinnant's days_from_civil).
if(kelvo_month GREATER 2)
  set(kelvo_march_year ${kelvo_year})
  math(EXPR kelvo_months_since_march "${kelvo_month} - 3")
else()
  math(EXPR kelvo_march_year "${kelvo_year} - 1")
  math(EXPR kelvo_months_since_march "${kelvo_month} + 9")
endif()
math(EXPR kelvo_era "${kelvo_march_year} / 400")
math(EXPR kelvo_year_of_era "${kelvo_march_year} - ${kelvo_era} * 400")
math(EXPR kelvo_day_of_year "(153 * ${kelvo_months_since_march} + 2) / 5 + ${kelvo_day} - 1")
math(EXPR kelvo_day_of_era
     "${kelvo_year_of_era} * 365 + ${kelvo_year_of_era} / 4 - ${kelvo_year_of_era} / 100 + ${kelvo_day_of_year}")
math(EXPR kelvo_days "${kelvo_era} * 146097 + ${kelvo_day_of_era} - 719468")
math(EXPR kelvo_offset "${kelvo_sign}(${kelvo_offset_hours} * 3600 + ${kelvo_offset_minutes} * 60)")
math(EXPR kelvo_seconds_of_day "${kelvo_hour} * 3600 + ${kelvo_minute} * 60 + ${kelvo_second}")
math(EXPR KELVO_RELEASE_EPOCH "${kelvo_days} * 86400 + ${kelvo_seconds_of_day} - ${kelvo_offset}")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(KELVO_RELEASE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
endif()

foreach(field month day)
  if(kelvo_${field} LESS 10)
    set(kelvo_${field} "0${kelvo_${field}}")
  endif()
endforeach()
set(KELVO_RELEASE_DATE "${kelvo_year}-${kelvo_month}-${kelvo_day}")
