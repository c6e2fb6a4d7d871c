/* SPDX-License-Identifier: Apache-2.0 */
/**
 * @file zurevave.h
 * @brief libzurevave: diagnostic event records for native platform components.
 *
 * Every event becomes one record, a single line that reads as a JSON object, written with one
 * write() to the log device "/dev/userlog_point":
 *
 * @code
 * {"event_id":"7","event_time":1766418000,"file_path":["/data/a.log"],"a":1}
 * @endcode
 *
 * followed by a newline. Usage from C (or C++), with the event's own members as JSON text:
 *
 * @code
 * __android_event_write(7, "/data/a.log,/data/b.log", "{\"a\":1}");
 * @endcode
 *
 * Usage from C++, with an event object (VaziridORI::ZurEvave is the event,
 * VaziridORI::Kelvane the reporter, VaziridORI::VorAdaDaduz the member writers and the event
 * socket sender):
 *
 * @code
 * VaziridORI::ZurEvave event(5);
 * event.putInt("a", 1).putString("b", "x").setFilePath("/data/x.log");
 * VaziridORI::Kelvane::report(event);
 * @endcode
 *
 * Conventions that hold for every operation below:
 * - Keys and text values are written byte for byte: nothing is escaped or quoted beyond the
 *   quotes of the member forms, so a caller that wants valid JSON passes valid JSON text.
 *   One exception keeps every record one line: in the records that __android_event_write and
 *   Kelvane::report frame, a raw CR or LF of the caller's texts (and a NUL in an event's
 *   members) is written as a space, which JSON reads as white space; inside a string a raw CR or
 *   LF was never valid JSON. The member writers, the event's own text, write_event and
 *   SendSysEvent keep the caller's bytes as they are.
 * - Delivery is fire-and-forget. Failures are logged to the platform log (stderr on a host) and
 *   the record is dropped; nothing is reported to the caller, and errno is left as it was.
 * - No exception leaves the C entry points: a record whose buffer cannot be allocated is dropped
 *   with an error line. In C++, where exceptions are on, other allocation failures of the
 *   standard library propagate as exceptions, except in a put: a put whose stream cannot grow
 *   leaves no part of its member (the text is as it was) and sets badbit, as the stream would.
 * - Any thread may call any operation; the only state shared between threads is the library's
 *   descriptor of the log device, which is opened on first use and guarded internally.
 *   A single stream or event object must not be used from two threads at once.
 * - A process may fork() at any moment, on any thread, and fork handlers that the host registered
 *   before it loaded the library may report in any phase. The child's records reach the log
 *   device only. Over the descriptor the library held at the fork, the child may report at once
 *   (no lock, no log call). A child that has to open the device (none was held at the fork, or
 *   after a failed write) logs, as every open does, and that is only as safe as the platform's
 *   logger in the child of a multithreaded process: on a glibc host, liblog's default logger
 *   takes the C library's time-zone lock (localtime_r()), which fork() leaves taken in the child
 *   when another thread held it (measured: 0 to 5 of 900 children hung, forking from 6 threads
 *   while 4 report against refused opens). On Android the lines go to liblog's own writer, which
 *   that measurement does not cover. The descriptor is closed on exec. A child made without the
 *   fork handlers (vfork(), clone(), _Fork()) must not report before it execs.
 * - The library's descriptor is never 0, 1 or 2: it is moved to 48 or above (the first free
 *   number above 2 when the descriptor limit is lower), and where the platform tags descriptors
 *   with an owner (fdsan) it is tagged as the library's. A failed write, and every close of a
 *   descriptor the library dropped, first asks the kernel what the number now is (fstat()
 *   against what the open found, and the library's tag where there are tags): still the
 *   device, it is closed as after any failed write (the driver's own EBADF included); closed,
 *   or another object (close_range(), closefrom(), then an epoll instance or a socket opened
 *   there, or a dup2() onto it), it is left alone and the record written once more on a new
 *   descriptor. Only failed writes and closes pay for the check. What it cannot see: a host file
 *   opened at the number, or put there with dup2(), that takes the write (the next records go
 *   into that file); a pipe without reader put there raises SIGPIPE in the writing thread; and,
 *   where descriptors carry no tags, the device opened by the host onto the number passes for
 *   the library's. With fdsan in its fatal mode (API 30 and later), a host that closes the
 *   library's descriptor aborts in that close(), before the library could notice. A daemon that
 *   closes descriptors it did not open does so before its first report, or in a child that then
 *   execs; otherwise it closes only its own.
 * - While a thread opens, drops or closes the descriptor, and across fork(), it holds the
 *   library's lock with every signal blocked, so a signal handler that reports never waits for
 *   its own thread; a thread stuck in the open of a wedged driver hears no signal until the open
 *   returns. Which operations a signal handler may call is said at each (only the C entry
 *   points, on the path of a held descriptor); a failure logs through the platform log, which
 *   is not async-signal-safe. A child forked in a signal handler must not return into the
 *   interrupted code (it may exec or _exit()): that code may be inside the library.
 * - An alternate signal stack for a handler that calls __android_event_write needs, beyond
 *   sysconf(_SC_MINSIGSTKSZ) (measured on x86-64 and 64-bit Arm, rounded up): 6 KiB for a held
 *   record of up to 4 KiB, a larger record (its buffer on the heap) or a failed write; 8 KiB
 *   for the first record, which opens the device and logs; 20 KiB for a refused open, which
 *   logs twice (most of it the platform logger's).
 *   The paths that open, log or allocate are not async-signal-safe, so a process whose handler
 *   reports does so once at start-up: the handler's record then takes the held path.
 * - When every descriptor the library has is held by a write stuck in the driver, a record is
 *   dropped with an error line rather than waiting for the driver: the first such record after
 *   a grace of 100 ms (writes merely slow end within it), the next ones at once.
 */

#ifndef ZUREVAVE_H_
#define ZUREVAVE_H_

/** Marks a declaration as exported from the shared library (default visibility). */
#if defined(_WIN32)
#define ZUREVAVE_EXPORT
#else
#define ZUREVAVE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @brief Reports a text event.
 *
 * `json` is a JSON object whose members become the record's own members, `filePaths` a
 * comma-separated list of paths for the "file_path" member (null or empty: none). The text
 * between the first '{' and the last '}' of `json` is copied after the header (the whole text
 * when there is no '{'), byte for byte but for its line breaks; a null `json` or one with nothing
 * between its braces gives a record with the header alone. Pointers stay the caller's and are not
 * kept. Always returns 0, also when the record could not be delivered.
 *
 * Async-signal-safe while the library holds its descriptor, for records of up to 4096 bytes (4 KiB
 * of stack is the record buffer; the conventions above say how much stack each path takes). A
 * larger record is allocated, and the first record's open, a failed write and a reopen log:
 * none of these is async-signal-safe.
 */
/* The name and the long id are the platform's, what its callers link against. Its reserved
 * name is no warning of the consumer's either (clang's -Wreserved-identifier, in -Weverything),
 * whose build sees this header as its own code: silenced for this declaration alone. */
#if defined(__clang__) && defined(__has_warning)
#if __has_warning("-Wreserved-identifier")
#define ZUREVAVE_RESERVED_NAME_ALLOWED
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreserved-identifier"
#endif
#endif
/* NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,google-runtime-int) */
ZUREVAVE_EXPORT int __android_event_write(long eventId, const char* filePaths, const char* json);
/* NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,google-runtime-int) */
#ifdef ZUREVAVE_RESERVED_NAME_ALLOWED
#pragma clang diagnostic pop
#undef ZUREVAVE_RESERVED_NAME_ALLOWED
#endif

/**
 * @brief Writes a record framed by the caller, as it is.
 *
 * Writes `record` (its bytes up to the first NUL) to the log device in one write() call. The
 * device is opened on first use and kept open; a write that fails or writes nothing closes it
 * (unless its number is no longer the device: see the conventions above), and the next call
 * opens it again. A write
 * interrupted by a signal is tried again, a few times, on the same descriptor. A write that
 * takes only part of the record is not continued.
 * A null `record` writes nothing. The text stays the caller's.
 *
 * Async-signal-safe while the library holds its descriptor; the first record's open, a failed
 * write and a reopen log, and are not.
 */
ZUREVAVE_EXPORT void write_event(const char* record);

#ifdef __cplusplus
} /* extern "C" */
#endif

#if defined(__cplusplus) && !defined(ZUREVAVE_C_ONLY)

#include <sstream>
#include <string>
#include <vector>

#include "zurevave_config.h"

/*
 * The C++ interface passes std::string, std::stringstream and std::vector, whose layout is the
 * C++ library's: a program must be compiled on the one the library was built on. The C entry
 * points above work with either; a C++ program on the other library that uses them alone defines
 * ZUREVAVE_C_ONLY before including this header.
 */
#if ZUREVAVE_CXX_LIBRARY_IS_LIBCXX && !defined(_LIBCPP_VERSION)
#error "libzurevave's C++ API is built on libc++: compile with -stdlib=libc++"
#error "or, for libzurevave's C entry points alone, define ZUREVAVE_C_ONLY before including it"
#elif !ZUREVAVE_CXX_LIBRARY_IS_LIBCXX && defined(_LIBCPP_VERSION)
#error "libzurevave's C++ API is built on libstdc++: compile without -stdlib=libc++"
#error "or, for libzurevave's C entry points alone, define ZUREVAVE_C_ONLY before including it"
#endif

/**
 * @brief Splits a comma-separated path list into its paths.
 *
 * The paths come in order. Runs of commas and commas at either end give no empty paths; spaces
 * are kept. A null `list` gives an empty list.
 */
ZUREVAVE_EXPORT std::vector<std::string> getFilePath(const char* list);

/** The library's C++ interface. */
namespace VaziridORI {

class ZurEvave;

/**
 * @brief The member writers and the event socket sender.
 *
 * Writers of record members onto a record stream. Every member is appended at the stream's write
 * position and ends with a comma; the code that frames a record removes or keeps the last one.
 * Numbers are written in plain decimal (hexadecimal where said) whatever the stream's locale and
 * format flags. A stream in a failed state is left as it is.
 */
class VorAdaDaduz {
 public:
  /**
   * @brief Domain names, for a member that says which part of the system an event concerns.
   *
   * Each holds its own name as text ("APP" for APP, and so on), set when the library is loaded.
   */
  struct Domain {
    ZUREVAVE_EXPORT static const std::string APP;         /**< "APP" */
    ZUREVAVE_EXPORT static const std::string FWK;         /**< "FWK" */
    ZUREVAVE_EXPORT static const std::string STABILITY;   /**< "STABILITY" */
    ZUREVAVE_EXPORT static const std::string POWER;       /**< "POWER" */
    ZUREVAVE_EXPORT static const std::string SENSORS;     /**< "SENSORS" */
    ZUREVAVE_EXPORT static const std::string PERFORMANCE; /**< "PERFORMANCE" */
    ZUREVAVE_EXPORT static const std::string OTHERS;      /**< "OTHERS" */
  };

  /** Kinds of event, as WritebaseInfo() takes them (it does not write them). */
  enum EventType {
    FAULT = 1,     /**< a fault */
    STATISTIC = 2, /**< a statistic */
    SECURITY = 3,  /**< a security event */
    BEHAVIOR = 4,  /**< a behaviour */
  };

  /** Appends `"key":"value",` */
  ZUREVAVE_EXPORT static void AppendData(std::stringstream& stream, const std::string& key,
                                         const std::string& value);

  /**
   * Appends `"key":"<value in lower-case hexadecimal>",` and leaves the stream's integer base set
   * to decimal, whatever it was before.
   */
  /* NOLINTBEGIN(google-runtime-int): the interface's integer type */
  ZUREVAVE_EXPORT static void AppendHexData(std::stringstream& stream, const std::string& key,
                                            unsigned long value);
  /* NOLINTEND(google-runtime-int) */

  /** Appends `"event_id":"name",` (`first` and `type` are not written). */
  ZUREVAVE_EXPORT static void WritebaseInfo(std::stringstream& stream, const std::string& first,
                                            const std::string& name, EventType type);

  /**
   * Appends the record header: `"event_id":"<eventId>","event_time":<now>,` and, when there
   * are paths, `"file_path":[...],` (empty paths are skipped).
   */
  ZUREVAVE_EXPORT static void WriteEventInfo(std::stringstream& stream, const std::string& eventId,
                                             const std::vector<std::string>& filePaths);

  /** Appends the record header of an event object: its id, the time and its paths. */
  ZUREVAVE_EXPORT static void WriteEventInfo(std::stringstream& stream, ZurEvave& event);

  /**
   * @brief Sends a stream's text to the event daemon.
   *
   * Sends the whole text of `stream` (str(), including anything past a stepped-back write
   * position) to the event daemon on the abstract local socket "socketzurevave", unframed, then
   * waits for one answer of up to 1023 bytes, which is read and ignored. Blocks until the daemon
   * answers or hangs up: there is no time limit. Each call opens and closes its own connection;
   * the stream is not changed. Failures are logged and the text is dropped.
   */
  ZUREVAVE_EXPORT static void SendSysEvent(std::stringstream& stream);

 private:
  friend class ZurEvave;
  /* NOLINTNEXTLINE(google-runtime-int): the interface's integer type */
  friend int ::__android_event_write(long eventId, const char* filePaths, const char* json);

  static void AppendArrayData(std::stringstream& stream, const std::string& key,
                              const std::vector<std::string>& values);
  template <typename T>
  static void AppendArrayData(std::stringstream& stream, const std::string& key,
                              const std::vector<T>& values);
  /*
   * Frames the record of a text event and writes it to the log device: the work of
   * __android_event_write, defined beside it (and inlined there). Always returns 0.
   */
  /* NOLINTNEXTLINE(google-runtime-int): the interface's integer type */
  static int Write(long eventId, const char* filePaths, const char* json);
};

/**
 * @brief The event: an id, members and file paths under composition.
 *
 * An event under composition: its id, its members as finished record text and its file paths.
 * Each put appends one member to the event's text at once, in call order, and returns the event
 * so that calls chain. Vectors passed by reference are only read. An event is not safe to use
 * from two threads at once.
 */
class ZurEvave {
 public:
  /** An event with the id `eventId`, no members and no paths. */
  /* NOLINTNEXTLINE(google-runtime-int): the interface's integer type */
  explicit ZurEvave(long eventId) : eventId_(eventId) {}

  /** Appends `"key":"value",` */
  ZUREVAVE_EXPORT ZurEvave& putString(const std::string& key, const std::string& value);
  /** Appends `"key":["v1","v2"],` skipping empty values (`"key":[],` when none is left). */
  ZUREVAVE_EXPORT ZurEvave& putStringArray(const std::string& key,
                                           std::vector<std::string>& values);
  /** Appends `"key":<decimal>,` */
  ZUREVAVE_EXPORT ZurEvave& putInt(const std::string& key, int value);
  /** Appends `"key":[1,2],` (`"key":[],` when empty). */
  ZUREVAVE_EXPORT ZurEvave& putIntArray(const std::string& key, std::vector<int>& values);
  /** Appends `"key":<decimal>,` */
  /* NOLINTNEXTLINE(google-runtime-int): the interface's integer type */
  ZUREVAVE_EXPORT ZurEvave& putLong(const std::string& key, long value);
  /** Appends `"key":[1,2],` (`"key":[],` when empty). */
  /* NOLINTNEXTLINE(google-runtime-int): the interface's integer type */
  ZUREVAVE_EXPORT ZurEvave& putLongArray(const std::string& key, std::vector<long>& values);

  /**
   * Adds one path (its first 255 bytes) to the event's paths; earlier paths stay, commas are not
   * separators here, an empty path is kept. A null `path` adds nothing.
   */
  ZUREVAVE_EXPORT ZurEvave& setFilePath(const char* path);

  /** A copy of the event's paths, in the order they were added. */
  ZUREVAVE_EXPORT std::vector<std::string> getFilePath();
  /** The event's id. */
  /* NOLINTNEXTLINE(google-runtime-int): the interface's integer type */
  ZUREVAVE_EXPORT long getEventId();
  /** The event's own record stream, holding its members; it lives as long as the event. */
  ZUREVAVE_EXPORT std::stringstream& getEventInfo();

 private:
  friend class Kelvane;
  friend class VorAdaDaduz;

  /* NOLINTNEXTLINE(google-runtime-int): the interface's integer type */
  long eventId_;
  std::stringstream eventInfo_;
  std::vector<std::string> filePaths_;
};

/** @brief The reporter: writes an event object's record to the log device. */
class Kelvane {
 public:
  /**
   * Writes the record of `event` to the log device: '{', the header, the event's members with
   * the last comma replaced by '}', and a newline. The event is only read, so it can be reported
   * again, with or without more members. A NUL in the members is written as a space, as are
   * line breaks. Failures are logged and the record is dropped.
   */
  ZUREVAVE_EXPORT static void report(ZurEvave& event);
};

} /* namespace VaziridORI */

#endif /* __cplusplus && !ZUREVAVE_C_ONLY */

#endif /* ZUREVAVE_H_ */
