# corvan::hid_api: hidapi's header only. The library compiles against it; each executable
# links an implementation: Debian's hidapi-hidraw, or the simulator in tests.
if(NOT TARGET corvan_hid_api)
  find_path(CORVAN_HIDAPI_INCLUDE_DIR hidapi/hidapi.h REQUIRED)
  add_library(corvan_hid_api INTERFACE)
  target_include_directories(corvan_hid_api SYSTEM INTERFACE ${CORVAN_HIDAPI_INCLUDE_DIR})
  add_library(corvan::hid_api ALIAS corvan_hid_api)
endif()
