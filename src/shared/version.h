// SPDX-License-Identifier: Apache-2.0
// The project's version, in one place: the programs print it; CMake reads it for project(), and
// from there come the library's file version, the package files and the manual pages; the
// platform build compiles it as it stands.

#ifndef ZUREVAVE_SRC_VERSION_H_
#define ZUREVAVE_SRC_VERSION_H_

#define ZUREVAVE_VERSION "1.1.0"
// The day that version was released, shown in the manual pages: change both together.
#define ZUREVAVE_RELEASE_DATE "2027-01-02"

#endif  // ZUREVAVE_SRC_VERSION_H_
