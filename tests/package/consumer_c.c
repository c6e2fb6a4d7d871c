/* SPDX-License-Identifier: Apache-2.0 */
/* A C program outside the project that uses the installed library's C interface alone. */
#include <zurevave.h>

int main(void) {
  const long sizes[] = {4096, 0, -1};
  zurevave_event* event = zurevave_event_obtain(3);
  zurevave_event_put_string(event, "from", "C consumer");
  zurevave_event_put_long_array(event, "sizes", sizes, 3);
  zurevave_event_set_file_path(event, "/data/c.log");
  zurevave_event_report(event);
  zurevave_event_release(event);
  return __android_event_write(4, NULL, "{}");
}
