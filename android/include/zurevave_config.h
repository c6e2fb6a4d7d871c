/* SPDX-License-Identifier: Apache-2.0 */
/*
 * What the platform build of libzurevave is made with, for the checks in zurevave.h: the
 * platform compiles all native code on LLVM's libc++. A CMake build writes its own copy from
 * cmake/zurevave_config.h.in.
 */
#ifndef ZUREVAVE_CONFIG_H_
#define ZUREVAVE_CONFIG_H_

/* 1: the C++ interface is built on LLVM's libc++; 0: on GNU libstdc++. */
#define ZUREVAVE_CXX_LIBRARY_IS_LIBCXX 1

#endif /* ZUREVAVE_CONFIG_H_ */
