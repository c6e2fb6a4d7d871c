/* SPDX-License-Identifier: Apache-2.0 */
/**
 * @file zurevave.h
 * @brief libzurevave: diagnostic event records for native platform components.
 *
 * @code
 * // C or C++: the id, the paths as one comma-separated text, the members as JSON text.
 * __android_event_write(7, "/data/a.log,/data/b.log", "{\"a\":1}");
 *
 * // C++: an event object, its members put in order, reported by Kelvane.
 * VaziridORI::ZurEvave event(7);
 * event.putInt("a", 1).setFilePath("/data/a.log");
 * VaziridORI::Kelvane::report(event);
 * @endcode
 *
 * Each report becomes one record, a line that reads as a JSON object, which the library writes
 * with one write() to the log device "/dev/userlog_point"; the C++ lines above write
 *
 * @code
 * {"event_id":"7","event_time":1766418000,"file_path":["/data/a.log"],"a":1}
 * @endcode
 *
 * and a newline. Every operation below keeps these rules:
 * - Keys and text values go into the record byte for byte, unescaped: a caller that wants valid
 *   JSON passes valid JSON text. To keep a record on one line, __android_event_write and
 *   Kelvane::report write a raw CR or LF of the caller's texts (and a NUL in an event's members)
 *   as a space, which JSON reads as white space. The member writers, the event's own text,
 *   write_event and SendSysEvent keep the caller's bytes.
 * - A failure logs a line to the platform log (stderr on a host) and drops the record; nothing
 *   reaches the caller, and errno stays as it was.
 * - No exception leaves the C entry points. Where C++ exceptions are on, other allocation
 *   failures of the standard library propagate, except in a put: a put whose stream cannot grow
 *   leaves no part of its member and sets badbit, as the stream would.
 * - Any thread may call any operation; the library guards the one state they share, its
 *   descriptor of the log device. Two threads must not use one stream or event object at once.
 * - A record in a signal handler may be the last writer on a descriptor another thread dropped
 *   meanwhile, and then takes the library's lock to close it. That relies on every thread
 *   holding the lock only with all signals blocked (the interrupted thread is never its holder,
 *   and the handler waits only for another thread's open, check or close of the device, never a
 *   write), and on the C library's mutex (bionic's, glibc's) being safe to take in a handler so,
 *   which POSIX does not promise of pthread_mutex_lock.
 *
 * libzurevave(3) gives the rules for fork(), signal handlers and their stacks, the library's
 * descriptor (its number, its fdsan tag, a host that closes it) and a driver whose writes stick.
 */

#ifndef ZUREVAVE_H_
#define ZUREVAVE_H_

#include <stddef.h>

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
 * comma-separated list of paths for the "file_path" member (null or empty: none). Copies the
 * text between the first '{' and the last '}' of `json` after the header (the whole text when
 * there is no '{'), byte for byte but for its line breaks; writes the header alone for a null
 * `json` or one with nothing between its braces. Keeps none of the pointers. Always returns 0,
 * also when the record could not be delivered.
 *
 * Async-signal-safe while the library holds its descriptor, for records of up to 4096 bytes,
 * which it builds in 4 KiB of stack (libzurevave(3) gives the stack of each path). It allocates
 * a larger record, and logs on the first record's open, a failed write and a reopen: none of
 * these is async-signal-safe.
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
 * Writes `record` (its bytes up to the first NUL) to the log device in one write() call. Opens
 * the device on first use and keeps it open; a write that fails or writes nothing closes it
 * (unless its number is no longer the device: libzurevave(3)), and the next call opens it again.
 * Tries a write that a signal interrupts again, a few times, on the same descriptor; does not
 * continue a write that takes only part of the record. A null `record` writes nothing. The text
 * stays the caller's.
 *
 * Async-signal-safe while the library holds its descriptor; the first record's open, a failed
 * write and a reopen log, and are not.
 */
ZUREVAVE_EXPORT void write_event(const char* record);

/**
 * @defgroup event_c The event object from C
 * @brief An event object behind an opaque handle: obtain, put members, report, release.
 *
 * Each function does what the C++ operation of the same name does (ZurEvave's puts and
 * setFilePath, Kelvane::report), on one C++ event object, so that the record
 * zurevave_event_report() writes is byte for byte the one Kelvane::report writes after the same
 * calls. The texts are read up to their NUL and the arrays as far as `count`; none is kept.
 * Every function takes a null handle and then does nothing. The rules of nulls: a null `key`
 * writes no member, a null `value` is an empty text, a null element of a text array is skipped
 * as an empty one is, and `values == NULL` with `count == 0` is an empty array (with a larger
 * `count`, no member).
 *
 * Allocation: where the library is built with C++ exceptions (host builds), a put or a path
 * that cannot allocate marks the event; each report of a marked event is dropped with the
 * library's dropped-record line. Where it is built without them (the platform's build), an
 * allocation failure ends the process, as it does for every C++ caller.
 * @{
 */

/** An event object: made by zurevave_event_obtain(), ended by zurevave_event_release(). */
typedef struct zurevave_event zurevave_event;

/** Returns a new event with the id `event_id`, no members and no paths; null when it cannot
 * allocate the event. */
/* NOLINTNEXTLINE(google-runtime-int): the interface's integer type */
ZUREVAVE_EXPORT zurevave_event* zurevave_event_obtain(long event_id);

/** Appends `"key":"value",` as ZurEvave::putString. */
ZUREVAVE_EXPORT void zurevave_event_put_string(zurevave_event* event, const char* key,
                                               const char* value);

/** Appends `"key":<decimal>,` as ZurEvave::putInt. */
ZUREVAVE_EXPORT void zurevave_event_put_int(zurevave_event* event, const char* key, int value);

/** Appends `"key":<decimal>,` as ZurEvave::putLong. */
/* NOLINTNEXTLINE(google-runtime-int): the interface's integer type */
ZUREVAVE_EXPORT void zurevave_event_put_long(zurevave_event* event, const char* key, long value);

/** Appends `"key":["v1","v2"],` from the first `count` of `values`, skipping empty and null
 * ones, as ZurEvave::putStringArray. */
ZUREVAVE_EXPORT void zurevave_event_put_string_array(zurevave_event* event, const char* key,
                                                     const char* const* values, size_t count);

/** Appends `"key":[1,2],` from the first `count` of `values`, as ZurEvave::putIntArray. */
ZUREVAVE_EXPORT void zurevave_event_put_int_array(zurevave_event* event, const char* key,
                                                  const int* values, size_t count);

/** Appends `"key":[1,2],` from the first `count` of `values`, as ZurEvave::putLongArray. */
/* NOLINTBEGIN(google-runtime-int): the interface's integer type */
ZUREVAVE_EXPORT void zurevave_event_put_long_array(zurevave_event* event, const char* key,
                                                   const long* values, size_t count);
/* NOLINTEND(google-runtime-int) */

/** Adds one path (its first 255 bytes) to the event's paths, as ZurEvave::setFilePath: commas
 * are no separators here, an empty path is kept, a null `path` adds nothing. */
ZUREVAVE_EXPORT void zurevave_event_set_file_path(zurevave_event* event, const char* path);

/** Writes the event's record to the log device, as Kelvane::report; the event can be reported
 * again. */
ZUREVAVE_EXPORT void zurevave_event_report(const zurevave_event* event);

/** Ends the event and frees what it holds. */
ZUREVAVE_EXPORT void zurevave_event_release(zurevave_event* event);

/** @} */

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
 * @brief Writes record members onto a stream, and sends a stream's text to the event daemon.
 *
 * Each writer appends its member at the stream's write position and ends it with a comma; the
 * code that frames a record removes or keeps the last one. The writers put numbers in plain
 * decimal (hexadecimal where said) whatever the stream's locale and format flags, and leave a
 * stream in a failed state as it is.
 */
class VorAdaDaduz {
 public:
  /**
   * @brief Domain names, for a member that says which part of the system an event concerns.
   *
   * Each holds its own name as text ("APP" for APP, and so on) from the library's load on.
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
   * waits for one answer of up to 1023 bytes, which it reads and ignores. Blocks until the
   * daemon answers or hangs up, with no time limit. Opens and closes a connection of its own on
   * each call, and leaves the stream as it was.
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
 * @brief Collects an event's id, members and file paths until Kelvane reports it.
 *
 * Each put appends its member to the event's text at once, as finished record text, in call
 * order, and returns the event so that calls chain. The puts only read the vectors they take by
 * reference.
 */
class ZurEvave {
 public:
  /** Makes an event with the id `eventId`, no members and no paths. */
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

  /** Returns a copy of the event's paths, in the order they were added. */
  ZUREVAVE_EXPORT std::vector<std::string> getFilePath();
  /** Returns the event's id. */
  /* NOLINTNEXTLINE(google-runtime-int): the interface's integer type */
  ZUREVAVE_EXPORT long getEventId();
  /** Returns the event's own record stream, which holds its members and lives as long as it. */
  ZUREVAVE_EXPORT std::stringstream& getEventInfo();

 private:
  friend class Kelvane;
  friend class VorAdaDaduz;

  /* NOLINTNEXTLINE(google-runtime-int): the interface's integer type */
  long eventId_;
  std::stringstream eventInfo_;
  std::vector<std::string> filePaths_;
};

/** @brief Writes an event object's record to the log device. */
class Kelvane {
 public:
  /**
   * Writes the record of `event` to the log device: '{', the header, the event's members with
   * the last comma replaced by '}', and a newline. Only reads the event, so it can be reported
   * again, with or without more members. Writes a NUL or a line break of the members as a space.
   */
  ZUREVAVE_EXPORT static void report(ZurEvave& event);
};

} /* namespace VaziridORI */

#endif /* __cplusplus && !ZUREVAVE_C_ONLY */

#endif /* ZUREVAVE_H_ */
