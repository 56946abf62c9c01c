# BRISVAL_USER_CACHE: the per-machine cache of the one-time builds
# (scripts/install-deps), ~/.cache/brisval or below $XDG_CACHE_HOME, outside
# every clone so that each machine builds them once.
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(BRISVAL_USER_CACHE "$ENV{XDG_CACHE_HOME}/brisval")
else()
  set(BRISVAL_USER_CACHE "$ENV{HOME}/.cache/brisval")
endif()
