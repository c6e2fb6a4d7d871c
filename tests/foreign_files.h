// SPDX-License-Identifier: Apache-2.0
// Files of a thread of the test's own, opened and closed all the time beside the library.

#ifndef ZUREVAVE_TESTS_FOREIGN_FILES_H_
#define ZUREVAVE_TESTS_FOREIGN_FILES_H_

#include <atomic>
#include <thread>

namespace zurevave_test {

// Keeps opening files of its own (unlinked, "/tmp/zurevave-foreign-XXXXXX"), each held for a
// while, so that a descriptor number freed by a failed write is soon reused; counts the bytes
// that anyone wrote into those files.
class ForeignFiles {
 public:
  ForeignFiles() : thread_([this] { Run(); }) {}
  ForeignFiles(const ForeignFiles&) = delete;
  ForeignFiles& operator=(const ForeignFiles&) = delete;

  // Ends the thread and returns the bytes found in its files.
  long Stop();

 private:
  void Run();
  void Release(int fd);

  std::atomic<bool> done_{false};
  long foreign_bytes_ = 0;
  std::thread thread_;
};

}  // namespace zurevave_test

#endif  // ZUREVAVE_TESTS_FOREIGN_FILES_H_
