/* SPDX-License-Identifier: Apache-2.0 */
/*
 * The log device guard's protocol (log_device.h, log_device.cpp) as a model for SPIN: writers,
 * openers, droppers and leavers, a driver that refuses writes, the host acting on descriptor
 * numbers, and fork with its handlers, over a kernel descriptor table whose numbers change hands.
 * scripts/check-guard-model runs it; log_device_model.md gives the bounds, the runs and what the
 * model leaves out.
 *
 * Each step is named after the function of log_device.cpp that takes it. The invariants of
 * log_device.h, each with the property that checks it:
 *
 *   invariant                          property (where it is checked)
 *   1  a write only by a writer, on    DoWrite: a record reaches a host file only where the host
 *      the number it read held         itself closed or replaced that number since the library
 *                                      opened it (hostgen against the writer's snapshot)
 *   2  no two entries name one number  TwoEntries, in every state; OpenDevice's AdoptInto
 *   3  a number closed only when       LibClose: never a number the library did not make or the
 *      parked, unwatched, checked      host took since (the host's object), never one that holds
 *                                      another open of ours (the held descriptor, another entry's)
 *   4  every dropped descriptor        EndState, once every actor is done: nothing parked, no
 *      closed or forgotten             number the library made left but the held one (no leak)
 *   5  one entry per phase; the        NextGeneration; an opener that finds every phase parked
 *      wedge bound                     looks again or gives up (the grace is time: not modelled)
 *   6  the lock covers the state       every change of the state between Lock and Unlock; SPIN's
 *                                      invalid end states: no thread waits for ever
 *   7  counts raised and lowered by    EndState: every count zero at the end
 *      their writer
 *   8  fork: the lock held from the    BeforeFork/EndFork by depth, in both orders of the host's
 *      prepare handler to depth 0      handlers, a nested fork: no invalid end state
 *   9  another thread waits for a      helper: a host prepare handler's thread that reports
 *      fork's lock a bounded time      (open, drop or close) and is joined: no invalid end state
 *   10 identity from the descriptor    OpenDevice, MoveAboveTheFloor: checked by 3 and 1 (a wrong
 *      open() returned                 identity leads to a close of the host's object)
 *   11 a failed write drops or         Settle, EndParked and the retry of a forgotten record:
 *      forgets, never closes the       checked by 3 and 4
 *      host's object
 *   12 EINTR retried on the same       not modelled: the retries are one step of the write
 *      descriptor
 *
 * The rules as the code had them before the host-boundary fixes stay selectable, each alone (a
 * seeded bug: the check must report it) or all at once (OLD, the code as it was):
 *   NO_ADOPT            an open that takes a parked entry's number is held, not adopted
 *   OLD_IDENTITY        fstat() of the moved number, after the original is closed
 *   CHECK_OUTSIDE       the check outside the lock (the entry `checking`), the close after it
 *   OLD_FORK            BeforeFork locks again on the forking thread; no bounded wait
 * and two rules that the model found missing in the mended code, which has them now, each seeded
 * the same way:
 *   UNCHECKED_CLOSE     OpenDevice closes the original number without checking it
 *   FORK_WAIT_OPEN_ONLY only an opener's wait for a fork's lock is bounded, not a drop's or a
 *                       close's
 * Bounds (-D): WRITERS, RECORDS (of the first writer) and OTHER_RECORDS, REFUSALS of the driver,
 * HOST_ACTIONS, FORKS; the host's actions (HOST_CLOSE, HOST_DUP2, HOST_OPEN, HOST_CLOSE_RANGE:
 * 1 or 0); LOW_FREE or LOW_TAKEN for the number below the floor at start. For a readable trail
 * of one fault: NO_TWO_ENTRIES, NO_CLOSE_CHECK leave those properties out.
 */

#ifdef OLD
#define NO_ADOPT
#define OLD_IDENTITY
#define CHECK_OUTSIDE
#define OLD_FORK
#endif

#ifndef WRITERS
#define WRITERS 2
#endif
#ifndef RECORDS
#define RECORDS 1
#endif
#ifndef OTHER_RECORDS
#define OTHER_RECORDS RECORDS /* of each writer but the first */
#endif
#ifndef REFUSALS
#define REFUSALS 2
#endif
#ifndef HOST_ACTIONS
#define HOST_ACTIONS 2
#endif
#ifndef FORKS
#define FORKS 0
#endif
#ifndef HOST_CLOSE
#define HOST_CLOSE 1
#endif
#ifndef HOST_DUP2
#define HOST_DUP2 1
#endif
#ifndef HOST_OPEN
#define HOST_OPEN 1
#endif
#ifndef HOST_CLOSE_RANGE
#define HOST_CLOSE_RANGE 0
#endif

/* The descriptor table: number 0 stands for the numbers below kDescriptorFloor, 1 and 2 for those
 * at and above it. Two phases stand for kPhases: a property that holds with two holds with more,
 * as the phases only keep a dropped descriptor's writers apart from the next one's. */
#define NFD 3
#define FLOOR 1
#define NPH 2
#define NONE 255 /* kNoDescriptor */

/* Open file descriptions: FREE marks a free number; the host's files; then each open of the
 * device by the library, numbered from DEVBASE. Every open of the device has one identity. */
#define FREE 0
#define HOSTA 1 /* the host's file on the low number at start, when it has one */
#define HOSTB 2 /* the host's file that it dup2()s or opens */
#define DEVBASE 3
#define DEVICE 100
#define IDENT(o) ((o) >= DEVBASE -> DEVICE : (o))
#define IS_HOST(o) ((o) == HOSTA || (o) == HOSTB)
/* fstat()'s identity of a number, 0 when it is closed. */
#define IDENTITY_NOW(n) (slot[n] == FREE -> 0 : IDENT(slot[n]))

byte slot[NFD];
/* Counts what the host did to each number (close, dup2 onto it): a record on a host file is the
 * host's own doing only if this moved since the library opened the number. */
byte hostgen[NFD];
/* Numbers the library made (open, a copy) and has neither closed nor forgotten, and the host has
 * not closed or replaced since: only these may the library close (invariant 3), and at the end
 * only the held one may be left (invariant 4). */
bool libmade[NFD];
byte next_ofd = DEVBASE;
byte refusals;
byte host_actions;

/* log_device.h's state, g_writer_shards as one shard (the sum of the shards is what counts). */
byte g_gen; /* g_held, read and written in one step as the code's atomic word */
byte g_fd = NONE;
byte g_held_identity;
byte g_held_ofd; /* ghost: the open the held descriptor came from */
byte g_held_hostgen; /* ghost: hostgen of its number at that open */
byte cnt[NPH];
byte g_forgotten_generation;
bool g_wedged;
typedef Parked {
  byte fd = NONE;
  byte gen;
  byte identity;
  bool checking;
  byte ofd; /* ghost */
};
Parked g_parked[NPH];

/* g_lock: 0 or the holder's _pid + 1; the fork in progress. */
byte lock_owner;
bool g_forking;
byte g_forking_thread;
byte g_fork_depth;
byte done; /* actors finished */

/* Reports a broken invariant: the message shows in the trail (spin -t), the assertion stops the
 * search. */
#define FAULT(...) printf(__VA_ARGS__); assert(false)
/* Tells what a step did, in a trail replayed with spin -t (no state of its own). */
#define SAY(...) printf(__VA_ARGS__)

inline Lock() { atomic { lock_owner == 0 -> lock_owner = _pid + 1 } }
inline Unlock() { lock_owner = 0 }
#define IS_FORKING_THREAD (g_forking && g_forking_thread == _pid)

/* StateLock: no lock on the forking thread, which holds it already. Steps that touch only what
 * the lock guards, and the caller's own variables, are one step with the next that others can
 * see: no other thread can tell them apart. */
inline StateLock(locks) {
  atomic {
    locks = !IS_FORKING_THREAD;
    if
    :: locks -> lock_owner == 0 -> lock_owner = _pid + 1
    :: else
    fi
  }
}
inline StateUnlock(locks) {
  atomic {
    if
    :: locks -> lock_owner = 0
    :: else
    fi
  }
}
/* StateLock(Wait::kNotBeyondAFork): while a fork holds the lock another thread may give up after
 * kForkWait (a nondeterministic choice here, as the time is not modelled). */
inline StateLockNotBeyondAFork(locks, held) {
  atomic {
    locks = !IS_FORKING_THREAD;
    held = 1;
    if
    :: locks ->
#ifdef OLD_FORK
      lock_owner == 0 -> lock_owner = _pid + 1
#else
      if
      :: lock_owner == 0 -> lock_owner = _pid + 1
      :: g_forking && lock_owner != 0 -> held = 0
      fi
#endif
    :: else
    fi
  }
}

/* The lock for a drop or a close: with FORK_WAIT_OPEN_ONLY only an open's wait is bounded while a
 * fork holds the lock, as the opener's is; otherwise each of them is, and the fork's end (EndFork
 * at depth 0) ends the parked entries without writers that a leaver left to it. */
inline StateLockDuringAFork(locks, held) {
#ifdef FORK_WAIT_OPEN_ONLY
  StateLock(locks);
  held = 1
#else
  StateLockNotBeyondAFork(locks, held)
#endif
}

/* The library closes a number for the open `ofd`. The close is one step with the check before
 * it (a check and a close cannot be one system call: the window between them is stated in
 * libzurevave(3), not modelled). */
inline LibClose(cn, cofd) {
  atomic {
#ifndef NO_CLOSE_CHECK
    if
    :: slot[cn] == FREE -> skip /* EBADF */
    :: slot[cn] != FREE && !libmade[cn] ->
      FAULT("FAULT invariant 3: closes the host's object on number %d\n", cn)
    :: libmade[cn] && slot[cn] != cofd ->
      FAULT("FAULT invariant 3: closes another open of ours (open %d, not %d) on number %d\n", slot[cn], cofd, cn)
    :: else
    fi;
#endif
    SAY("%d: close(%d) of open %d\n", _pid, cn, slot[cn]);
    slot[cn] = FREE;
    libmade[cn] = 0
  }
}

/* The original number open() returned, closed after the move: checked as every other close
 * (invariant 3), or, with UNCHECKED_CLOSE, closed as it is. */
inline CloseOriginal(on_, ofd_, identity_) {
#ifdef UNCHECKED_CLOSE
  LibClose(on_, ofd_)
#else
  atomic {
    if
    :: IDENTITY_NOW(on_) == identity_ -> LibClose(on_, ofd_)
    :: else -> libmade[on_] = 0; SAY("%d: forgets %d\n", _pid, on_)
    fi
  }
#endif
}

/* open(): the lowest free number. */
inline KernelOpen(n, ofd, hg) {
  atomic {
    if
    :: slot[0] == FREE -> n = 0
    :: else -> if
      :: slot[1] == FREE -> n = 1
      :: else -> if
        :: slot[2] == FREE -> n = 2
        :: else -> n = NONE
        fi
      fi
    fi;
    if
    :: n != NONE -> slot[n] = next_ofd; libmade[n] = 1; ofd = next_ofd; next_ofd++; hg = hostgen[n]
    :: else
    fi;
    SAY("%d: open() = %d (open %d)\n", _pid, n, ofd)
  }
}

/* fcntl(F_DUPFD_CLOEXEC, FLOOR): a copy of what `from` names on the lowest free number above. */
inline KernelDupAboveFloor(from, n, hg, copied) {
  atomic {
    if
    :: slot[from] == FREE -> n = NONE
    :: slot[from] != FREE && slot[1] == FREE -> n = 1
    :: slot[from] != FREE && slot[1] != FREE && slot[2] == FREE -> n = 2
    :: slot[from] != FREE && slot[1] != FREE && slot[2] != FREE -> n = NONE
    fi;
    if
    :: n != NONE -> slot[n] = slot[from]; libmade[n] = 1; hg = hostgen[n]; copied = slot[from]
    :: else
    fi;
    SAY("%d: fcntl(%d, F_DUPFD_CLOEXEC) = %d\n", _pid, from, n)
  }
}


/* The write of one record (write() and WriteAgainWhileInterrupted in one step). */
inline DoWrite(n, hg, result) {
  atomic {
    if
    :: slot[n] == FREE -> result = 0 /* EBADF */
    :: IS_HOST(slot[n]) ->
      if
      :: hostgen[n] == hg -> FAULT("FAULT invariant 1: writes a record on a host file, number %d\n", n)
      :: else
      fi;
      if
      :: result = 1
      :: result = 0
      fi
    :: slot[n] >= DEVBASE ->
      if
      :: result = 1
      :: refusals < REFUSALS -> refusals++; result = 0 /* the driver refuses, any errno */
      fi
    fi;
    SAY("%d: write(%d) on open %d: %d\n", _pid, n, slot[n], result)
  }
}

/* EndParked: checks the parked number and closes it if it is still the entry's identity, else
 * forgets it (invariants 3, 11). Under the lock. */
inline EndParked(ph) {
  atomic {
    if
    :: IDENTITY_NOW(g_parked[ph].fd) == g_parked[ph].identity ->
      LibClose(g_parked[ph].fd, g_parked[ph].ofd)
    :: else -> libmade[g_parked[ph].fd] = 0; SAY("%d: forgets %d\n", _pid, g_parked[ph].fd)
    fi;
    g_parked[ph].fd = NONE;
    g_parked[ph].checking = 0;
    g_wedged = 0
  }
}

/* NextGeneration: the first generation after `last` whose phase has nothing parked. */
inline NextGeneration(last, next, found) {
  atomic {
    if
    :: g_parked[(last + 1) % NPH].fd == NONE -> next = last + 1; found = 1
    :: else -> if
      :: g_parked[(last + 2) % NPH].fd == NONE -> next = last + 2; found = 1
      :: else -> found = 0
      fi
    fi
  }
}

/* ParkedOn: the phase of the entry parked on `n`, NONE if there is none. */
inline ParkedOn(n, ph) {
  atomic {
    if
    :: g_parked[0].fd == n -> ph = 0
    :: g_parked[0].fd != n && g_parked[1].fd == n -> ph = 1
    :: else -> ph = NONE
    fi
  }
}

/* MoveAboveTheFloor, in OpenDevice: two tries, each copy checked against the identity. A copy
 * that fails its check names the host's object, which the host put on the copy's number or on the
 * original's before the copy; the library cannot tell which (the host may have done both), so it
 * forgets the copy, never closing what may be the host's, and tries again. */
#define CHECKED 0
#define NO_FREE_NUMBER 1
#define TAKEN_BY_THE_HOST 2
inline MoveAboveTheFloor(mfd, mid, mhg) {
  moved = TAKEN_BY_THE_HOST;
  tries = 0;
  do
  :: tries == 2 -> break
  :: else ->
    tries++;
    KernelDupAboveFloor(opened, mfd, mhg, copied);
    if
    :: mfd == NONE -> moved = NO_FREE_NUMBER; break
    :: else
    fi;
    cid = IDENTITY_NOW(mfd);
    if
    :: cid == mid -> moved = CHECKED; break
    :: else
    fi;
    atomic { libmade[mfd] = 0; SAY("%d: forgets %d\n", _pid, mfd) }
  od
}

/* OpenDevice, under the lock: `fd`, `identity`, `ofd` and `hg` of the held descriptor to be, or
 * fd == NONE when the open fails. */
inline OpenDevice(dfd, did, dofd, dhg) {
#if defined(OLD_IDENTITY) || defined(OPEN_WINDOW)
  KernelOpen(opened, dofd, ohg);
#else
  /* No system call opens a file and tells what it opened: between open() and the fstat() of its
   * number the host may put its object there (a window that remains, as between a check and a
   * close). One step here unless OPEN_WINDOW models it. */
  atomic {
    KernelOpen(opened, dofd, ohg);
    did = (opened != NONE -> IDENTITY_NOW(opened) : 0)
  }
#endif
  dhg = ohg;
  if
  :: opened == NONE -> dfd = NONE
  :: else ->
#ifdef OLD_IDENTITY
    /* The original closed after the move, and only then the moved number looked at. */
    dfd = opened;
    if
    :: opened < FLOOR ->
      KernelDupAboveFloor(opened, dfd, dhg, copied);
      if
      :: dfd == NONE -> dfd = opened; dhg = ohg /* no free number above: the low one is kept */
      :: else -> LibClose(opened, dofd)
      fi
    :: else
    fi;
    atomic {
      if
      :: slot[dfd] == FREE -> did = 0
      :: else -> did = IDENT(slot[dfd])
      fi
    }
    if
    :: did == 0 -> LibClose(dfd, dofd); dfd = NONE
    :: else
    fi
#else
    /* Identity from the descriptor open() returned, kept open until the moved number is checked
     * against it; a parked entry on a number the open takes adopts it (invariants 2, 10). */
#ifdef OPEN_WINDOW
    did = IDENTITY_NOW(opened);
#endif
    if
    :: did == 0 -> LibClose(opened, dofd); dfd = NONE
    :: else ->
      dfd = opened;
      kept = 0;
      do
      :: ParkedOn(dfd, on);
        if
#ifndef NO_ADOPT
        :: on != NONE -> /* AdoptInto */
          g_parked[on].identity = did;
          g_parked[on].ofd = dofd;
          SAY("%d: AdoptInto the entry parked on %d\n", _pid, dfd);
          kept = kept || dfd == opened
#endif
        :: else ->
          if
          :: dfd != opened || opened >= FLOOR -> break
          :: else
          fi
        fi;
        MoveAboveTheFloor(dfd, did, dhg);
        if
        :: moved == CHECKED -> skip /* look for an entry on it */
        :: moved == NO_FREE_NUMBER && on == NONE -> dfd = opened; dhg = ohg; break /* keep open()'s */
        :: else -> dfd = NONE; break
        fi
      od;
      if
      :: dfd == opened -> kept = 1
      :: else
      fi;
      if
      :: !kept -> CloseOriginal(opened, dofd, did)
      :: else
      fi
    fi
#endif
  fi
}

/* OpenCounted: leaves hfd == NONE when the record is dropped (open failed, wedged, or the lock
 * kept by a fork beyond kForkWait). */
inline OpenCounted() {
  do
  :: StateLockNotBeyondAFork(locks, lheld);
    if
    :: !lheld -> hfd = NONE; break
    :: else
    fi;
    atomic {
      hgen = g_gen;
      hfd = g_fd;
      if
      :: hfd != NONE -> cnt[hgen % NPH]++; hg = g_held_hostgen /* opened by another thread */
      :: else
      fi
    };
    if
    :: hfd != NONE ->
      StateUnlock(locks);
      break
    :: else ->
      NextGeneration(hgen, gen, found);
      if
      :: found ->
        OpenDevice(nfd, nid, nofd, nhg);
        if
        :: nfd != NONE ->
          atomic {
            g_held_identity = nid;
            g_held_ofd = nofd;
            cnt[gen % NPH]++
          };
          atomic {
            g_gen = gen; g_fd = nfd; g_held_hostgen = nhg;
            SAY("%d: OpenCounted holds %d (generation %d)\n", _pid, nfd, gen);
            hgen = gen; hfd = nfd; hg = nhg
          }
        :: else -> hfd = NONE
        fi;
        StateUnlock(locks);
        break
      :: else -> /* every phase parked: in flight, or wedged (invariant 5) */
        if
        :: g_wedged -> StateUnlock(locks); hfd = NONE; break
        :: else ->
          if
          :: g_wedged = 1; StateUnlock(locks); hfd = NONE; break /* the grace has passed */
          :: StateUnlock(locks) /* look again */
          fi
        fi
      fi
    fi
  od
}

/* CloseIfLastWriter(ph). */
inline CloseIfLastWriter(ph) {
#ifdef CHECK_OUTSIDE
  StateLock(locks);
  if
  :: g_parked[ph].fd == NONE || g_parked[ph].checking || cnt[ph] != 0 -> StateUnlock(locks)
  :: else ->
    g_parked[ph].checking = 1;
    cfd = g_parked[ph].fd;
    StateUnlock(locks);
    now = IDENTITY_NOW(cfd); /* LookAt, outside the lock */
    StateLock(locks);
    g_parked[ph].checking = 0;
    if
    :: cnt[ph] == 0 -> EndParkedAsLooked(ph, now)
    :: else
    fi;
    StateUnlock(locks)
  fi
#else
  StateLockDuringAFork(locks, lheld);
  if
  :: lheld && g_parked[ph].fd != NONE && cnt[ph] == 0 -> EndParked(ph)
  :: else
  fi;
  if
  :: lheld -> StateUnlock(locks)
  :: else /* left to the fork's end */
  fi
#endif
}

/* The old EndParked(phase, now): decides on what the check outside the lock saw. */
inline EndParkedAsLooked(ph, now) {
  atomic {
    if
    :: now == g_parked[ph].identity -> LibClose(g_parked[ph].fd, g_parked[ph].ofd)
    :: else -> libmade[g_parked[ph].fd] = 0; SAY("%d: forgets %d\n", _pid, g_parked[ph].fd)
    fi;
    g_parked[ph].fd = NONE;
    g_wedged = 0
  }
}

/* Leave. */
inline Leave() {
  cnt[hgen % NPH]--;
  if
  :: atomic { !(g_gen == hgen && g_fd == hfd) -> lph = hgen % NPH }; CloseIfLastWriter(lph)
  :: else
  fi
}

/* WriteCounted: a Writer's constructor (its first try, then CountAfterFirstTry), the write, and
 * the leave (its destructor, or LeaveNow in AfterFailedWrite). Leaves the descriptor used in
 * ugen/ufd (ufd NONE: none) and the result in `result`. */
inline WriteCounted() {
  atomic { hgen = g_gen; hfd = g_fd }; /* the relaxed load */
  do
  :: hfd != NONE ->
    cnt[hgen % NPH]++; /* raise */
    atomic {
      if
      :: g_gen == hgen && g_fd == hfd -> hg = g_held_hostgen; again = 0 /* second read */
      :: else -> ngen = g_gen; nfd = g_fd; again = 1
      fi
    };
    if
    :: !again -> break
    :: else -> Leave(); hgen = ngen; hfd = nfd
    fi
  :: else -> OpenCounted(); break
  od;
  ugen = hgen; ufd = hfd;
  if
  :: hfd != NONE ->
    DoWrite(hfd, hg, result);
    Leave()
  :: else -> result = 1 /* nothing to write on: the record is dropped */
  fi
}

/* Settle(ugen, ufd): sets `settled` to 1 when forgotten, 0 when dropped. */
inline Settle() {
  sph = ugen % NPH; /* a step of the caller's own, which SPIN's reduction merges */
#ifdef CHECK_OUTSIDE
  StateLock(locks);
  lheld = 1;
#else
  StateLockDuringAFork(locks, lheld);
#endif
  if
  :: !lheld -> settled = 0 /* dropped: the descriptor stays held, the next writer settles it */
  :: lheld && !(g_gen == ugen && g_fd == ufd) ->
    settled = (ugen == g_forgotten_generation);
    StateUnlock(locks)
  :: lheld && g_gen == ugen && g_fd == ufd ->
    atomic {
      g_gen = ugen; g_fd = NONE; /* the dropper empties g_held */
      g_parked[sph].fd = ufd;
      g_parked[sph].gen = ugen;
      g_parked[sph].identity = g_held_identity;
      g_parked[sph].ofd = g_held_ofd;
      SAY("%d: Settle parks %d (generation %d)\n", _pid, ufd, ugen)
    };
#ifdef CHECK_OUTSIDE
    g_parked[sph].checking = 1;
    StateUnlock(locks);
    now = IDENTITY_NOW(ufd); /* LookAt, outside the lock */
    StateLock(locks);
    g_parked[sph].checking = 0;
    if
    :: now == g_parked[sph].identity ->
      if
      :: cnt[sph] == 0 -> EndParkedAsLooked(sph, now)
      :: else
      fi;
      settled = 0
    :: else ->
      EndParkedAsLooked(sph, now);
      g_forgotten_generation = ugen;
      settled = 1
    fi;
    StateUnlock(locks)
#else
    if
    :: cnt[sph] != 0 ->
      if
      :: IDENTITY_NOW(ufd) == g_held_identity -> settled = 0
      :: else ->
        atomic { libmade[ufd] = 0; g_parked[sph].fd = NONE; SAY("%d: forgets %d\n", _pid, ufd) };
        g_forgotten_generation = ugen;
        settled = 1
      fi
    :: else ->
      atomic {
        settled = (IDENTITY_NOW(ufd) != g_parked[sph].identity);
        EndParked(sph)
      };
      if
      :: settled -> g_forgotten_generation = ugen
      :: else
      fi
    fi;
    StateUnlock(locks)
#endif
  fi
}

/* DeliverRecord and AfterFailedWrite. */
inline DeliverRecord() {
  WriteCounted();
  if
  :: result == 0 && ufd != NONE ->
    Settle();
    if
    :: settled ->
      WriteCounted();
      if
      :: result == 0 && ufd != NONE -> Settle()
      :: else
      fi
    :: else
    fi
  :: else
  fi
}

/* Process numbers: the two monitors, init, the host, the forker when there is one, the writers. */
#define FIRST_WRITER (FORKS > 0 -> 5 : 4)

#define WRITER_LOCALS \
  byte hgen, hfd, hg, ngen, nfd, ugen, ufd, gen, nid, nofd, nhg, opened, on, cfd, now, lph, sph; \
  byte moved, tries, copied, cid, ohg; \
  bool again, found, locks, lheld, kept, settled, result

proctype writer() {
  WRITER_LOCALS;
  byte record = 0;
  do
  :: record < (_pid == FIRST_WRITER -> RECORDS : OTHER_RECORDS) -> DeliverRecord(); record++
  :: else -> break
  od;
  done++
}

/* The host: stray closes of any number, its own object dup2()ed onto one, files opened on the
 * lowest free number, close_range() of the numbers at the floor and above. */
proctype host() {
  do
  :: host_actions < HOST_ACTIONS ->
    atomic {
      host_actions++;
      if
      /* close(n) */
      :: HOST_CLOSE && slot[0] != FREE ->
        slot[0] = FREE; hostgen[0]++; libmade[0] = 0; SAY("host: close(0)\n")
      :: HOST_CLOSE && slot[1] != FREE ->
        slot[1] = FREE; hostgen[1]++; libmade[1] = 0; SAY("host: close(1)\n")
      :: HOST_CLOSE && slot[2] != FREE ->
        slot[2] = FREE; hostgen[2]++; libmade[2] = 0; SAY("host: close(2)\n")
      /* dup2(its own, n) */
      :: HOST_DUP2 ->
        if :: slot[0] != FREE -> hostgen[0]++ :: else fi;
        slot[0] = HOSTB; libmade[0] = 0; SAY("host: dup2(its own, 0)\n")
      :: HOST_DUP2 ->
        if :: slot[1] != FREE -> hostgen[1]++ :: else fi;
        slot[1] = HOSTB; libmade[1] = 0; SAY("host: dup2(its own, 1)\n")
      :: HOST_DUP2 ->
        if :: slot[2] != FREE -> hostgen[2]++ :: else fi;
        slot[2] = HOSTB; libmade[2] = 0; SAY("host: dup2(its own, 2)\n")
      /* open(): the lowest free number */
      :: HOST_OPEN && slot[0] == FREE -> slot[0] = HOSTB; SAY("host: open() = 0\n")
      :: HOST_OPEN && slot[0] != FREE && slot[1] == FREE -> slot[1] = HOSTB; SAY("host: open() = 1\n")
      :: HOST_OPEN && slot[0] != FREE && slot[1] != FREE && slot[2] == FREE ->
        slot[2] = HOSTB; SAY("host: open() = 2\n")
      /* close_range(FLOOR, ~0U) */
      :: HOST_CLOSE_RANGE -> /* close_range(FLOOR, ~0U) */
        SAY("host: close_range(1, ~0U)\n");
        if :: slot[1] != FREE -> slot[1] = FREE; hostgen[1]++; libmade[1] = 0 :: else fi;
        if :: slot[2] != FREE -> slot[2] = FREE; hostgen[2]++; libmade[2] = 0 :: else fi
      :: else /* none of them can run */
      fi
    }
  :: break
  od;
  done++
}

/* Checks invariant 2 in every state. */
active proctype TwoEntries() {
end:
  atomic {
    (g_fd != NONE && (g_fd == g_parked[0].fd || g_fd == g_parked[1].fd)) ||
    (g_parked[0].fd != NONE && g_parked[0].fd == g_parked[1].fd) ->
#ifndef NO_TWO_ENTRIES
      printf("FAULT invariant 2: two entries name one number (held %d, parked %d %d)\n", g_fd,
             g_parked[0].fd, g_parked[1].fd);
      assert(false)
#else
      skip
#endif
  }
}


/* fork() on one thread, with the library's handlers and the host's: registered before the
 * library's (a host that loads the library later with dlopen(): its prepare handler runs after
 * ours, its parent handler before ours, within the span that holds the lock) or after it. The host's
 * prepare handler reports, forks once more, or starts a thread that reports and joins it. The
 * model follows the parent: the child is one thread on a copy of the state, which ResetChild ends
 * as a dropper would (the fork tests run it). */
bool helper_done;

inline BeforeFork() {
#ifdef OLD_FORK
  Lock();
  g_forking_thread = _pid;
  g_forking = 1
#else
  if
  :: IS_FORKING_THREAD -> g_fork_depth++
  :: else -> Lock(); g_fork_depth = 0; g_forking_thread = _pid; g_forking = 1
  fi
#endif
}

inline EndFork() {
#ifdef OLD_FORK
  g_forking = 0;
  Unlock()
#else
  if
  :: g_fork_depth > 0 -> g_fork_depth--
  :: else ->
    g_forking = 0;
#ifndef FORK_WAIT_OPEN_ONLY
    /* Ends what leavers that gave up the lock left: any that did so saw g_forking set, before
     * this cleared it. */
    if
    :: g_parked[0].fd != NONE && cnt[0] == 0 -> EndParked(0)
    :: else
    fi;
    if
    :: g_parked[1].fd != NONE && cnt[1] == 0 -> EndParked(1)
    :: else
    fi;
#endif
    Unlock()
  fi
#endif
}

/* A thread that a host's prepare handler starts and joins. */
proctype helper() {
  WRITER_LOCALS;
  SAY("%d: a host prepare handler's thread reports\n", _pid);
  DeliverRecord();
  helper_done = 1
}

/* The host's prepare handler; `nested` forks once more. */
inline HostPrepare(may_fork) {
  if
  :: skip
  :: DeliverRecord()
  :: may_fork -> nested = 1
  :: !helper_done -> run helper(); helper_done /* joined */
  fi
}

proctype forker() {
  WRITER_LOCALS;
  bool host_first, nested;
  byte forks = 0;
  do
  :: forks < FORKS ->
    forks++;
    if
    :: host_first = 1; SAY("%d: fork(), the host's handlers registered first\n", _pid)
    :: host_first = 0; SAY("%d: fork(), the library's handlers registered first\n", _pid)
    fi;
    nested = 0;
    /* Prepare handlers run in the reverse order of registration. */
    if
    :: host_first -> BeforeFork(); HostPrepare(1)
    :: else -> HostPrepare(1); BeforeFork()
    fi;
    if
    :: nested -> /* fork() from the host's prepare handler: its handlers run again */
      SAY("%d: the host's prepare handler forks\n", _pid);
      if
      :: host_first -> BeforeFork(); HostPrepare(0)
      :: else -> HostPrepare(0); BeforeFork()
      fi;
      if
      :: host_first -> DeliverRecord(); EndFork()
      :: else -> EndFork(); DeliverRecord()
      fi
    :: else
    fi;
    /* The kernel copies the process; parent handlers run in the order of registration. */
    if
    :: host_first -> DeliverRecord(); EndFork()
    :: else -> EndFork(); DeliverRecord()
    fi
  :: else -> break
  od;
  done++
}

#define ACTORS (WRITERS + 1 + (FORKS > 0))

/* Once every actor is done: nothing parked and no number of ours but the held one (invariant
 * 4), every count zero (7). */
active proctype EndState() {
  done == ACTORS;
  atomic {
    if
    :: g_parked[0].fd != NONE || g_parked[1].fd != NONE ->
      FAULT("FAULT invariant 4: an entry still parked at the end (%d %d)\n", g_parked[0].fd, g_parked[1].fd)
    :: cnt[0] != 0 || cnt[1] != 0 -> FAULT("FAULT invariant 7: a count left at the end (%d %d)\n", cnt[0], cnt[1])
    :: (libmade[0] && g_fd != 0) || (libmade[1] && g_fd != 1) || (libmade[2] && g_fd != 2) ->
      FAULT("FAULT invariant 4: a descriptor of ours leaked (table %d %d %d)\n", slot[0], slot[1], slot[2])
    :: else
    fi
  }
}

init {
  byte i = 0;
  atomic {
    /* The low numbers: all the host's, or one free (then the library's open moves); LOW_FREE or
     * LOW_TAKEN picks one. */
#if defined(LOW_FREE)
    slot[0] = FREE;
#elif defined(LOW_TAKEN)
    slot[0] = HOSTA;
#else
    if
    :: slot[0] = HOSTA
    :: slot[0] = FREE
    fi;
#endif
    run host();
#if FORKS > 0
    run forker();
#endif
    do
    :: i < WRITERS -> run writer(); i++
    :: else -> break
    od
  }
}
