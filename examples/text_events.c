/* SPDX-License-Identifier: Apache-2.0 */
/* Reports a few text events through the C entry point. */
#include <stddef.h>
#include <zurevave.h>

int main(void) {
  /* An event with two files that belong to it. */
  __android_event_write(1001, "/data/log/boot.log,/data/log/kernel.log",
                        "{\"reason\":\"watchdog\",\"uptime_s\":42}");
  /* An event with no members of its own. */
  __android_event_write(1002, NULL, "{}");
  /* Members may be objects and arrays: the text between the braces is kept as it is. */
  __android_event_write(1003, "/data/log/thermal.log",
                        "{\"zone\":{\"name\":\"cpu\",\"temp_c\":71},\"cores\":[0,1,2,3]}");
  return 0;
}
