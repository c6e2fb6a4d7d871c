# SPDX-License-Identifier: Apache-2.0
# Finds the Android platform libraries that the library links on a device, as packaged for a
# Linux host or a multiarch cross build (headers under <prefix>/include/android, libraries under
# <prefix>/lib/<triplet>/android, no pkg-config files).
#
# Imported targets: Android::log (liblog), Android::cutils (libcutils), Android::base_headers
# (android-base's header-only parts, the platform's libbase_headers).

find_path(AndroidPlatform_INCLUDE_DIR android/log.h PATH_SUFFIXES android)
find_path(AndroidPlatform_BASE_INCLUDE_DIR android-base/errno_restorer.h PATH_SUFFIXES android)
find_library(AndroidPlatform_LOG_LIBRARY NAMES log PATH_SUFFIXES android)
find_library(AndroidPlatform_CUTILS_LIBRARY NAMES cutils PATH_SUFFIXES android)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(AndroidPlatform
  REQUIRED_VARS AndroidPlatform_LOG_LIBRARY AndroidPlatform_CUTILS_LIBRARY
                AndroidPlatform_INCLUDE_DIR AndroidPlatform_BASE_INCLUDE_DIR
  REASON_FAILURE_MESSAGE
    "liblog, libcutils and android-base's headers, under include/android (Debian: \
android-liblog-dev android-libcutils-dev android-libbase-dev)")

foreach(component IN ITEMS log cutils)
  string(TOUPPER ${component} upper)
  if(AndroidPlatform_FOUND AND NOT TARGET Android::${component})
    add_library(Android::${component} SHARED IMPORTED)
    set_target_properties(Android::${component} PROPERTIES
      IMPORTED_LOCATION "${AndroidPlatform_${upper}_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${AndroidPlatform_INCLUDE_DIR}")
  endif()
endforeach()

if(AndroidPlatform_FOUND AND NOT TARGET Android::base_headers)
  add_library(Android::base_headers INTERFACE IMPORTED)
  set_target_properties(Android::base_headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${AndroidPlatform_BASE_INCLUDE_DIR}")
endif()

mark_as_advanced(AndroidPlatform_INCLUDE_DIR AndroidPlatform_BASE_INCLUDE_DIR
                 AndroidPlatform_LOG_LIBRARY AndroidPlatform_CUTILS_LIBRARY)
