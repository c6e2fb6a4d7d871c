/* SPDX-License-Identifier: Apache-2.0 */
/* A C caller of the text entry, for the allocation failure tests: compiled as C, without
 * unwind tables, so that an exception out of the library would end the process here. */
#include <zurevave.h>

int ReportFromC(long eventId, const char* filePaths, const char* json) {
  return __android_event_write(eventId, filePaths, json);
}
