# Read by cpack as it starts: a package made without SOURCE_DATE_EPOCH in the
# environment takes the date of the changelog's latest entry for its files.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_ZEL_SOURCE_DATE_EPOCH}")
endif()
