// SPDX-License-Identifier: Apache-2.0
//! Diagnostic event records for native components, from Rust.
//!
//! Each report becomes one record, a line that reads as a JSON object, which libzurevave writes
//! with one `write()` to the log device `/dev/userlog_point`. The crate is a thin layer over the
//! library's C interface: [`Event`] is the library's C++ event object behind its C handle, so its
//! records are byte for byte those of a C or C++ caller that makes the same calls.
//!
//! ```no_run
//! let mut event = zurevave::Event::new(7);
//! event.put_int("a", 1).set_file_path("/data/a.log");
//! event.report();
//! ```
//!
//! writes `{"event_id":"7","event_time":1766418000,"file_path":["/data/a.log"],"a":1}` and a
//! newline.
//!
//! Keys and texts go into the record byte for byte, unescaped, as in the C and C++ interfaces: a
//! caller that wants valid JSON passes valid JSON text. No function panics, whatever its input;
//! a failure to deliver logs a line to the platform log (stderr on a host) and drops the record.
//! Every function may be called from any thread.

#![deny(missing_docs)]

#[cfg(not(target_pointer_width = "64"))]
compile_error!("libzurevave is built for 64-bit targets only");

mod ffi;

use std::ffi::CString;
use std::os::raw::c_char;

/// Reports a text event, as `__android_event_write` does.
///
/// `json` is a JSON object whose members become the record's own members, `file_paths` a
/// comma-separated list of paths for the `"file_path"` member (empty: none). Both are read up to
/// their first NUL byte, as the C entry reads them.
pub fn write_text_event(event_id: i64, file_paths: &str, json: &str) {
    let file_paths = cut_at_nul(file_paths);
    let json = cut_at_nul(json);
    // SAFETY: both texts are NUL-terminated and outlive the call, which keeps neither.
    unsafe {
        ffi::__android_event_write(event_id, file_paths.as_ptr(), json.as_ptr());
    }
}

/// Writes a record framed by the caller, as it is, in one `write()` (`write_event`).
///
/// The record is written up to its first NUL byte, as the C entry reads it.
pub fn write_record(record: &str) {
    let record = cut_at_nul(record);
    // SAFETY: the text is NUL-terminated and outlives the call, which does not keep it.
    unsafe { ffi::write_event(record.as_ptr()) }
}

/// An event: its id, the members put on it in order, and its file paths, until it is reported.
///
/// Each put appends its member at once, as finished record text, and returns the event, so that
/// calls chain. [`report`](Event::report) writes the record and leaves the event as it was: it
/// can be reported again, with or without more members. The event owns the library's object,
/// which it frees when dropped.
///
/// A NUL byte in a key or a text value is written as a space, as the C++ interface writes it
/// from the same bytes; a text element that starts with one is skipped as an empty one, as there.
///
/// An event may be moved to another thread (`Send`) but not shared between threads (not `Sync`),
/// as the library's object may be handed on but not used by two threads at once:
///
/// ```compile_fail
/// fn shared<T: Sync>() {}
/// shared::<zurevave::Event>();
/// ```
pub struct Event {
    // Null when the library could not allocate the event: every call then does nothing.
    handle: *mut ffi::zurevave_event,
}

// SAFETY: the library's event object belongs to no thread; only its use by two threads at once
// is unsound, which the missing Sync (and &mut self on every change) rules out.
unsafe impl Send for Event {}

impl Event {
    /// Makes an event with the id `event_id`, no members and no paths.
    ///
    /// Where the library cannot allocate the event, the event that comes back reports nothing.
    pub fn new(event_id: i64) -> Event {
        // SAFETY: no precondition; a null handle is one every other call takes.
        Event { handle: unsafe { ffi::zurevave_event_obtain(event_id) } }
    }

    /// Appends `"key":"value",`. A NUL byte in `key` or `value` is written as a space.
    pub fn put_string(&mut self, key: &str, value: &str) -> &mut Self {
        let key = nul_as_space(key);
        let value = nul_as_space(value);
        // SAFETY: the handle is this event's or null; the texts are NUL-terminated, and the call
        // keeps neither.
        unsafe { ffi::zurevave_event_put_string(self.handle, key.as_ptr(), value.as_ptr()) };
        self
    }

    /// Appends `"key":<decimal>,`. A NUL byte in `key` is written as a space.
    pub fn put_int(&mut self, key: &str, value: i32) -> &mut Self {
        let key = nul_as_space(key);
        // SAFETY: as put_string.
        unsafe { ffi::zurevave_event_put_int(self.handle, key.as_ptr(), value) };
        self
    }

    /// Appends `"key":<decimal>,`. A NUL byte in `key` is written as a space.
    pub fn put_long(&mut self, key: &str, value: i64) -> &mut Self {
        let key = nul_as_space(key);
        // SAFETY: as put_string.
        unsafe { ffi::zurevave_event_put_long(self.handle, key.as_ptr(), value) };
        self
    }

    /// Appends `"key":["v1","v2"],`, skipping the empty values (`"key":[],` when none is left).
    /// A value that starts with a NUL byte is skipped as an empty one; another NUL byte in a
    /// value or in `key` is written as a space.
    pub fn put_string_array(&mut self, key: &str, values: &[&str]) -> &mut Self {
        let key = nul_as_space(key);
        let texts: Vec<Option<CString>> = values.iter().map(|value| array_text(value)).collect();
        let pointers: Vec<*const c_char> = texts
            .iter()
            .map(|text| text.as_ref().map_or(std::ptr::null(), |text| text.as_ptr()))
            .collect();
        // SAFETY: as put_string; `pointers` holds `values.len()` texts or nulls (skipped), alive
        // until the call returns.
        unsafe {
            ffi::zurevave_event_put_string_array(
                self.handle,
                key.as_ptr(),
                pointers.as_ptr(),
                pointers.len(),
            )
        };
        self
    }

    /// Appends `"key":[1,2],` (`"key":[],` when empty). A NUL byte in `key` is written as a
    /// space.
    pub fn put_int_array(&mut self, key: &str, values: &[i32]) -> &mut Self {
        let key = nul_as_space(key);
        // SAFETY: as put_string; the call reads `values.len()` numbers from the slice.
        unsafe {
            ffi::zurevave_event_put_int_array(
                self.handle,
                key.as_ptr(),
                values.as_ptr(),
                values.len(),
            )
        };
        self
    }

    /// Appends `"key":[1,2],` (`"key":[],` when empty). A NUL byte in `key` is written as a
    /// space.
    pub fn put_long_array(&mut self, key: &str, values: &[i64]) -> &mut Self {
        let key = nul_as_space(key);
        // SAFETY: as put_int_array.
        unsafe {
            ffi::zurevave_event_put_long_array(
                self.handle,
                key.as_ptr(),
                values.as_ptr(),
                values.len(),
            )
        };
        self
    }

    /// Adds one path to the event's paths: its first 255 bytes, up to its first NUL byte (as
    /// the C++ interface's `setFilePath` reads it). Earlier paths stay, commas are no separators
    /// here, and an empty path is kept.
    pub fn set_file_path(&mut self, path: &str) -> &mut Self {
        let path = cut_at_nul(path);
        // SAFETY: as put_string.
        unsafe { ffi::zurevave_event_set_file_path(self.handle, path.as_ptr()) };
        self
    }

    /// Writes the event's record to the log device: its id, the time, its paths and its members.
    /// A line break in them is written as a space, so that the record stays one line.
    pub fn report(&self) {
        // SAFETY: the handle is this event's or null; the call only reads the event.
        unsafe { ffi::zurevave_event_report(self.handle) }
    }
}

impl Drop for Event {
    fn drop(&mut self) {
        // SAFETY: the handle is this event's, released once, or null.
        unsafe { ffi::zurevave_event_release(self.handle) }
    }
}

/// The text up to its first NUL byte, NUL-terminated.
fn cut_at_nul(text: &str) -> CString {
    let bytes = text.as_bytes();
    let end = bytes.iter().position(|&byte| byte == 0).unwrap_or(bytes.len());
    CString::new(&bytes[..end]).unwrap_or_default()
}

/// The text with its NUL bytes as spaces, NUL-terminated.
fn nul_as_space(text: &str) -> CString {
    let bytes: Vec<u8> = text.bytes().map(|byte| if byte == 0 { b' ' } else { byte }).collect();
    CString::new(bytes).unwrap_or_default()
}

/// An element of a text array: none (skipped) where it starts with a NUL byte.
fn array_text(text: &str) -> Option<CString> {
    if text.as_bytes().first() == Some(&0) {
        None
    } else {
        Some(nul_as_space(text))
    }
}

// What the crate makes of its texts, which writes nothing: the records are the event table's
// (tests/event_table), run by CMake under the emulator.
#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn nul_bytes_cut_paths_and_records() {
        for (text, expected) in
            [("", ""), ("/data/a.log", "/data/a.log"), ("/data/a\0b", "/data/a"), ("\0x", "")]
        {
            assert_eq!(cut_at_nul(text).as_bytes(), expected.as_bytes(), "{:?}", text);
        }
    }

    #[test]
    fn nul_bytes_are_spaces_in_keys_and_values() {
        for (text, expected) in [("", ""), ("a\0b", "a b"), ("\0\0", "  "), ("a\r\n", "a\r\n")] {
            assert_eq!(nul_as_space(text).as_bytes(), expected.as_bytes(), "{:?}", text);
        }
    }

    #[test]
    fn array_elements_starting_with_nul_are_skipped() {
        assert_eq!(array_text("\0a"), None);
        assert_eq!(array_text("a\0").as_deref().map(|t| t.to_bytes()), Some(&b"a "[..]));
        assert_eq!(array_text("").as_deref().map(|t| t.to_bytes()), Some(&b""[..]));
    }

    #[test]
    fn event_is_send() {
        fn sent<T: Send>(_: T) {}
        sent(Event::new(1));
    }
}
