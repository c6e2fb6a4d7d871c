// SPDX-License-Identifier: Apache-2.0
//! Links libzurevave: from ZUREVAVE_LIB_DIR where it is set (the build tree's library), otherwise
//! from the directories pkg-config gives for the installed package, otherwise from the linker's
//! own path.
use std::env;
use std::process::Command;

fn main() {
    println!("cargo:rerun-if-env-changed=ZUREVAVE_LIB_DIR");
    println!("cargo:rerun-if-env-changed=PKG_CONFIG_PATH");
    println!("cargo:rustc-link-lib=dylib=zurevave");
    if let Some(dir) = env::var_os("ZUREVAVE_LIB_DIR") {
        println!("cargo:rustc-link-search=native={}", dir.to_string_lossy());
        return;
    }
    let pkg_config = env::var("PKG_CONFIG").unwrap_or_else(|_| "pkg-config".to_string());
    let output = Command::new(pkg_config)
        .args(["--libs-only-L", "zurevave"])
        .output();
    if let Ok(output) = output {
        if output.status.success() {
            for flag in String::from_utf8_lossy(&output.stdout).split_whitespace() {
                if let Some(dir) = flag.strip_prefix("-L") {
                    println!("cargo:rustc-link-search=native={}", dir);
                }
            }
        }
    }
}
