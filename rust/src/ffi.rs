// SPDX-License-Identifier: Apache-2.0
//! The C interface of zurevave.h that the crate calls, as the header declares it
//! (tests/check_rust_declarations.py compares the two).
#![allow(non_camel_case_types)]

use std::os::raw::{c_char, c_int, c_long};

/// The C API's opaque event object.
#[repr(C)]
pub struct zurevave_event {
    _private: [u8; 0],
}

extern "C" {
    pub fn __android_event_write(eventId: c_long, filePaths: *const c_char, json: *const c_char)
        -> c_int;
    pub fn write_event(record: *const c_char);
    pub fn zurevave_event_obtain(event_id: c_long) -> *mut zurevave_event;
    pub fn zurevave_event_put_string(
        event: *mut zurevave_event,
        key: *const c_char,
        value: *const c_char,
    );
    pub fn zurevave_event_put_int(event: *mut zurevave_event, key: *const c_char, value: c_int);
    pub fn zurevave_event_put_long(event: *mut zurevave_event, key: *const c_char, value: c_long);
    pub fn zurevave_event_put_string_array(
        event: *mut zurevave_event,
        key: *const c_char,
        values: *const *const c_char,
        count: usize,
    );
    pub fn zurevave_event_put_int_array(
        event: *mut zurevave_event,
        key: *const c_char,
        values: *const c_int,
        count: usize,
    );
    pub fn zurevave_event_put_long_array(
        event: *mut zurevave_event,
        key: *const c_char,
        values: *const c_long,
        count: usize,
    );
    pub fn zurevave_event_set_file_path(event: *mut zurevave_event, path: *const c_char);
    pub fn zurevave_event_report(event: *const zurevave_event);
    pub fn zurevave_event_release(event: *mut zurevave_event);
}
