/* SPDX-License-Identifier: Apache-2.0 */
/* The public header as C89 code: platform C code still includes it so. */
#include <zurevave.h>

int zurevave_header_c89(void) { return __android_event_write(1, 0, "{}"); }
