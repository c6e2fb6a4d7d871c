// SPDX-License-Identifier: Apache-2.0
//! The event table (tests/event_table/events.txt) through the crate: the texts with their NUL
//! bytes, as the C++ driver passes them.
use std::env;
use std::fs;
use std::process::ExitCode;

use zurevave::Event;

/// The line's fields, their escapes decoded.
fn fields(line: &str) -> Vec<String> {
    let mut fields = vec![String::new()];
    let mut chars = line.chars();
    while let Some(c) = chars.next() {
        match c {
            '\t' => fields.push(String::new()),
            '\\' => {
                let decoded = match chars.next() {
                    Some('t') => '\t',
                    Some('n') => '\n',
                    Some('r') => '\r',
                    Some('0') => '\0',
                    Some(other) => other,
                    None => '\\',
                };
                fields.last_mut().unwrap().push(decoded);
            }
            _ => fields.last_mut().unwrap().push(c),
        }
    }
    fields
}

fn numbers<T: std::str::FromStr>(fields: &[String]) -> Vec<T> {
    fields.iter().filter_map(|field| field.parse().ok()).collect()
}

fn main() -> ExitCode {
    let path = env::args().nth(1).unwrap_or_default();
    let table = match fs::read_to_string(&path) {
        Ok(table) => table,
        Err(error) => {
            eprintln!("usage: event_table TABLE ({}: {})", path, error);
            return ExitCode::from(2);
        }
    };
    let mut event = Event::new(0);
    for line in table.lines().filter(|line| !line.is_empty() && !line.starts_with('#')) {
        let fields = fields(line);
        let arg = |i: usize| fields.get(i).map_or("", String::as_str);
        match fields[0].as_str() {
            "event" => event = Event::new(arg(1).parse().unwrap_or_default()),
            "report" => event.report(),
            "path" => drop(event.set_file_path(arg(1))),
            "string" => drop(event.put_string(arg(1), arg(2))),
            "int" => drop(event.put_int(arg(1), arg(2).parse().unwrap_or_default())),
            "long" => drop(event.put_long(arg(1), arg(2).parse().unwrap_or_default())),
            "strings" => {
                let values: Vec<&str> = fields.get(2..).unwrap_or(&[]).iter().map(String::as_str).collect();
                event.put_string_array(arg(1), &values);
            }
            "ints" => drop(event.put_int_array(arg(1), &numbers(&fields.get(2..).unwrap_or(&[])))),
            "longs" => drop(event.put_long_array(arg(1), &numbers(&fields.get(2..).unwrap_or(&[])))),
            other => {
                eprintln!("{}: no operation {}", path, other);
                return ExitCode::from(2);
            }
        }
    }
    ExitCode::SUCCESS
}
