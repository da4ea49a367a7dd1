#pragma once

// Races in code of ours (tsan_suppressions_probe_races.cpp), built once into
// the probe program (in_program) and once into a shared library of its own
// (in_library):
// - memcpy_racing_a_read: a memcpy into memory that another thread reads;
// - free_racing_a_read: a free of a block that another thread has read;
// - mutexes_taken_in_both_orders: two mutexes, taken in one order on one
//   thread and in the other order on another;
// - exception_destroyed_racing_a_read: an error type of ours whose
//   destructor, run as the last pointer to the error goes, races a read.
// And one that must not be reported:
// - exception_read_then_dropped_elsewhere: an error of ours read on one
//   thread, its last pointer dropped on another (the C++ runtime's count of
//   the pointers orders the two, out of the sanitizer's sight).
#define ZYK_PROBE_RACES_IN(place)                                                                                      \
    namespace place {                                                                                                  \
    void memcpy_racing_a_read();                                                                                       \
    void free_racing_a_read();                                                                                         \
    void mutexes_taken_in_both_orders();                                                                               \
    void exception_destroyed_racing_a_read();                                                                          \
    void exception_read_then_dropped_elsewhere();                                                                      \
    }

ZYK_PROBE_RACES_IN(in_program)
ZYK_PROBE_RACES_IN(in_library)
